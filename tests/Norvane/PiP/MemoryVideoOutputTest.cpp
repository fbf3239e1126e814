// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's memory video output, opened by hand on a display object of a real media player (for
// sources no decoder makes) and by real playback of generated clips.
#include "Norvane/CNorvane/CNorvane.h"
#include "Norvane/PiP/MemoryVideoCallbacks.h"
#include "support/TestSupport.h"
#include "vlc/MediaPlayerExtensions.h"

#include <QFile>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <vlc_common.h>
#include <vlc_modules.h>
#include <vlc_picture.h>
#include <vlc_variables.h>
#include <vlc_vout_display.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace
{

using Norvane::PixelBufferSourceGeometry;

// Checks the memory video output module from both sides: what it asks of its callbacks and what it
// does with their answers. The first fixture loads the module on a display object made by hand, so
// that a test can choose any source format and any answer, and reads the results from call
// counters and captured error lines. The second one inherits its player and log, but installs the
// real callbacks and plays generated clips, recording each setup and frame. Callbacks reach the
// running test through two global pointers, which are set in SetUp and cleared in TearDown once
// the player has been released.
struct LogCapture {
    std::mutex mutex;
    QStringList errors;

    static void callback(void* data, int level, const libvlc_log_t*, const char* format, va_list args)
    {
        if (level != LIBVLC_ERROR) {
            return;
        }
        // A longer message is cut to fit, so only lines shorter than this can be matched whole.
        char buffer[1024];
        vsnprintf(buffer, sizeof buffer, format, args);
        auto* self = static_cast<LogCapture*>(data);
        // libvlc may log from its own threads while the test reads or clears the list.
        std::lock_guard lock(self->mutex);
        self->errors << QString::fromUtf8(buffer);
    }
    int count(const QString& text)
    {
        std::lock_guard lock(mutex);
        // Counts entries equal to the whole text, not those that merely contain it, so the
        // expected lines must match to the letter.
        return int(errors.count(text));
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        errors.clear();
    }
};

// What the hand-made callbacks below saw.
struct Calls {
    std::atomic<int> setups{0};
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    std::atomic<int> displays{0};
    std::atomic<int> cleanups{0};
    // The input of the latest setup call; each further call overwrites it.
    norvane_libvlc_video_source_geometry_t geometry{};
    unsigned inWidth = 0, inHeight = 0;
    // What the extended callback answers.
    unsigned result = 1;
    unsigned outWidth = 0, outHeight = 0; // 0: keep
    // Exactly four bytes are copied from here, so a shorter name must be written with its null
    // characters.
    const char* chroma = "RV32";
    bool givePlane = true;
    // Holds 4096 * 2200 pixels of 4 bytes. The largest size agreed with these callbacks is
    // 2560x1440, which leaves room to check that nothing is written behind the picture.
    std::vector<uint8_t> plane = std::vector<uint8_t>(4096 * 2200 * 4);
    void* displayedId = nullptr;
};
// The callbacks ignore their opaque argument and use this pointer, so it must be set before an
// output opens and stay set until the last cleanup.
Calls* g_calls = nullptr;

// Records what the module offered before it overwrites width and height with the test's answer.
// The result is returned last, so even a refusal leaves filled-in values behind.
unsigned extendedSetup(void**, char* chroma, const norvane_libvlc_video_source_geometry_t* geometry,
                       unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines)
{
    ++g_calls->setups;
    g_calls->geometry = *geometry;
    g_calls->inWidth = *width;
    g_calls->inHeight = *height;
    if (g_calls->outWidth) {
        *width = g_calls->outWidth;
        *height = g_calls->outHeight;
    }
    std::memcpy(chroma, g_calls->chroma, 4);
    // Taken from the agreed width, not the offered one, and without padding: rows follow each
    // other directly, which the last pixel check below depends on.
    pitches[0] = *width * 4;
    lines[0] = *height;
    return g_calls->result;
}

// The classic counterpart has no geometry to record and ignores outWidth and outHeight: the
// offered size is kept.
unsigned classicSetup(void**, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                      unsigned* lines)
{
    ++g_calls->setups;
    g_calls->inWidth = *width;
    g_calls->inHeight = *height;
    std::memcpy(chroma, g_calls->chroma, 4);
    pitches[0] = *width * 4;
    lines[0] = *height;
    return g_calls->result;
}

void* lockPicture(void*, void** planes)
{
    ++g_calls->locks;
    // When no plane is given, planes[0] stays as the module passed it. That is how a frame is
    // declined, although an id is still returned.
    if (g_calls->givePlane) {
        planes[0] = g_calls->plane.data();
    }
    // The id is only a token to be handed back to display. It is the address of the vector object,
    // not of its pixels, so the two cannot be mixed up.
    return &g_calls->plane;
}
void unlockPicture(void*, void*, void* const*)
{
    ++g_calls->unlocks;
}
void displayPicture(void*, void* id)
{
    ++g_calls->displays;
    g_calls->displayedId = id;
}
void cleanupOutput(void*)
{
    ++g_calls->cleanups;
}

// vlc_module_load passes the module's open function and the remaining arguments to this. The
// display object given as the last argument there is the one read here.
int startModule(void* function, va_list args)
{
    auto activate = reinterpret_cast<int (*)(vlc_object_t*)>(function);
    return activate(va_arg(args, vlc_object_t*));
}
void stopModule(void* function, va_list args)
{
    auto deactivate = reinterpret_cast<void (*)(vlc_object_t*)>(function);
    deactivate(va_arg(args, vlc_object_t*));
}

// The display's control function takes a va_list, so this wraps a plain argument list into one.
int control(vout_display_t* vd, int query, ...)
{
    va_list args;
    va_start(args, query);
    const int result = vd->control(vd, query, args);
    va_end(args);
    return result;
}

// Filled by position: coded size, visible size, offsets, then sample aspect.
struct SourceFormat {
    unsigned codedWidth, codedHeight, visibleWidth, visibleHeight, xOffset, yOffset, sarNum, sarDen;
};

class MemoryVideoOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every picture is decoded and shown, however late: on a busy machine libvlc would otherwise drop
        // the late ones, and a short clip could end before the frames the tests count arrive.
        const char* args[] = {"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview",
                              "--no-drop-late-frames", "--no-skip-frames"};
        vlc = libvlc_new(std::size(args), args);
        ASSERT_NE(vlc, nullptr);
        // Set before the player is made, so its messages are captured too. The log must stay alive
        // until libvlc_log_unset.
        libvlc_log_set(vlc, &LogCapture::callback, &log);
        player = norvane_libvlc_media_player_new(vlc);
        ASSERT_NE(player, nullptr);
        g_calls = &calls;
    }

    // The display goes first: it was created under the player, and closing it runs the cleanup
    // callback, which still needs g_calls. The log is unset before the instance that writes to it
    // is released.
    void TearDown() override
    {
        closeDisplay();
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
        libvlc_log_unset(vlc);
        libvlc_release(vlc);
        g_calls = nullptr;
    }

    vlc_object_t* playerObject() { return reinterpret_cast<vlc_object_t*>(player); }

    enum class Mode { extended, classic, none };
    // Besides choosing the callbacks, this makes the player forget a refused source. A test that
    // wants the same source asked about again must therefore select again.
    void select(Mode mode, bool withLock = true)
    {
        libvlc_video_set_callbacks(player, withLock ? &lockPicture : nullptr, &unlockPicture, &displayPicture,
                                   &calls);
        switch (mode) {
        case Mode::extended:
            norvane_libvlc_video_set_format_callbacks_ex(player, &extendedSetup, &cleanupOutput);
            break;
        case Mode::classic:
            norvane_libvlc_video_set_format_callbacks(player, &classicSetup, &cleanupOutput);
            break;
        case Mode::none:
            // Only the cleanup callback is set, so the picture format has to come from the
            // player's variables.
            norvane_libvlc_video_set_format_callbacks(player, nullptr, &cleanupOutput);
            break;
        }
    }

    // Opens the output on a display object of the player, as the video output thread would.
    bool openDisplay(const SourceFormat& f)
    {
        // At most one display is open at a time. Opening another closes the former, which counts
        // as one cleanup.
        closeDisplay();
        vd = static_cast<vout_display_t*>(vlc_object_create(playerObject(), sizeof(vout_display_t)));
        video_format_Init(&vd->source, VLC_CODEC_RGB32);
        video_format_Setup(&vd->source, VLC_CODEC_RGB32, int(f.codedWidth), int(f.codedHeight),
                           int(f.visibleWidth), int(f.visibleHeight), f.sarNum, f.sarDen);
        vd->source.i_x_offset = f.xOffset;
        vd->source.i_y_offset = f.yOffset;
        // video_format_Setup reduces the aspect; keep what the test asks for.
        vd->source.i_sar_num = f.sarNum;
        vd->source.i_sar_den = f.sarDen;
        // The output format starts as the source's, and the module may change it while opening.
        // Pictures are later made from fmt for that reason.
        vd->fmt = vd->source;
        std::memset(&cfg, 0, sizeof cfg);
        vd->cfg = &cfg;
        // The strict flag keeps libvlc from falling back to another display module, so a refusal
        // shows as a null result.
        module = vlc_module_load(vd, "vout display", NORVANE_LIBVLC_VMEM_MODULE, true, startModule, vd);
        if (!module) {
            // Nothing is left to unload after a refusal, only the object to release. Setting vd to
            // null makes the next closeDisplay do nothing.
            vlc_object_release(vd);
            vd = nullptr;
        }
        return module != nullptr;
    }

    void closeDisplay()
    {
        if (vd) {
            // Unloading runs the module's close function on the display, so it has to come before
            // the object is released.
            vlc_module_unload(vd, module, stopModule, vd);
            vlc_object_release(vd);
            vd = nullptr;
            module = nullptr;
        }
    }

    // One picture through prepare and display.
    void showPicture()
    {
        // Made in the format the module settled on while opening, as the player's own pictures
        // would be.
        picture_t* picture = picture_NewFromFormat(&vd->fmt);
        ASSERT_NE(picture, nullptr);
        // One value over whole rows, padding included, so that it survives scaling and can be
        // found in any pixel of the result.
        std::memset(picture->p[0].p_pixels, 0x5a, size_t(picture->p[0].i_pitch) * picture->p[0].i_lines);
        vd->prepare(vd, picture, nullptr);
        vd->display(vd, picture, nullptr);
    }

    libvlc_instance_t* vlc = nullptr;
    libvlc_media_player_t* player = nullptr;
    LogCapture log;
    Calls calls;
    vout_display_t* vd = nullptr;
    module_t* module = nullptr;
    vout_display_cfg_t cfg{};
};

// Coded and visible heights differ, 1088 against 1080, so a test can tell which of them the module
// passed on.
constexpr SourceFormat kHd{1920, 1088, 1920, 1080, 0, 0, 1, 1};
// Shows at 16:9. The matching width would be 720 * 32 / 27 = 853.33, so keeping the width and
// lowering the height to 405 is exact where 853x480 is not.
constexpr SourceFormat kAnamorphic{720, 480, 720, 480, 0, 0, 32, 27};

TEST_F(MemoryVideoOutputTest, EachRefusalLogsItsLineAndCleansUpOnlyAfterASuccessfulSetup)
{
    struct Case {
        const char* name;
        Mode mode;
        bool withLock;
        SourceFormat source;
        unsigned result;
        unsigned outWidth, outHeight;
        const char* chroma;
        const char* line;
        int setups;
        int cleanups;
    };
    // The two counts show how far each attempt got. A missing lock or a bad geometry (8 + 1920 is
    // more than 1920) is refused before the callback is asked: 0 and 0. A callback that answers 0
    // opened nothing to clean up: 1 and 0. An answer refused afterwards must be undone: 1 and 1.
    // For 853x480 the check is 853 * 9 = 7677 against 480 * 16 = 7680.
    const Case cases[] = {
        {"no lock", Mode::extended, false, kHd, 1, 0, 0, "RV32", "missing lock callback", 0, 0},
        {"x offset past the coded width",
         Mode::extended,
         true,
         {1920, 1088, 1920, 1080, 8, 0, 1, 1},
         1,
         0,
         0,
         "RV32",
         "invalid extended vmem source geometry",
         0,
         0},
        {"sample aspect 0:1",
         Mode::extended,
         true,
         {1920, 1088, 1920, 1080, 0, 0, 0, 1},
         1,
         0,
         0,
         "RV32",
         "invalid extended vmem source geometry",
         0,
         0},
        {"setup fails", Mode::extended, true, kHd, 0, 0, 0, "RV32", "extended video format setup failure", 1,
         0},
        {"853x480 for 16:9", Mode::extended, true, kAnamorphic, 1, 853, 480, "RV32",
         "extended vmem output does not preserve exact aspect", 1, 1},
        {"chroma of three characters", Mode::extended, true, kHd, 1, 0, 0, "RV3\0",
         "vmem-chroma should be 4 characters long", 1, 1},
        {"classic setup fails", Mode::classic, true, kHd, 0, 0, 0, "RV32",
         "video format setup failure (no pictures)", 1, 0},
        {"classic chroma of two characters", Mode::classic, true, kHd, 1, 0, 0, "AB\0\0",
         "vmem-chroma should be 4 characters long", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.setups = 0;
        calls.cleanups = 0;
        calls.result = c.result;
        calls.outWidth = c.outWidth;
        calls.outHeight = c.outHeight;
        calls.chroma = c.chroma;
        log.clear();
        // Needed in each round: several cases use the same source, and one refused earlier would
        // otherwise not be asked about again.
        select(c.mode, c.withLock);
        EXPECT_FALSE(openDisplay(c.source));
        EXPECT_EQ(log.count(c.line), 1) << log.errors.join(" | ").toStdString();
        EXPECT_EQ(calls.setups, c.setups);
        EXPECT_EQ(calls.cleanups, c.cleanups);
    }

    // Without any format callback the chroma comes from "vmem-chroma"; an empty one names none.
    select(Mode::none);
    // Created on the player, from where the display object below it inherits the value.
    var_Create(playerObject(), "vmem-chroma", VLC_VAR_STRING);
    var_SetString(playerObject(), "vmem-chroma", "");
    log.clear();
    calls.cleanups = 0;
    EXPECT_FALSE(openDisplay(kHd));
    EXPECT_EQ(log.count("vmem-chroma should be 4 characters long"), 1);
    // The cleanup callback is registered but no setup ever succeeded, so there is nothing for it
    // to undo.
    EXPECT_EQ(calls.cleanups, 0);
}

TEST_F(MemoryVideoOutputTest, ASourceRefusedOnceIsRefusedQuietlyUntilTheCallbacksAreSetAgain)
{
    calls.result = 0;
    select(Mode::extended);
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_FALSE(openDisplay(kHd));
    }
    // Five attempts, yet one call and one log line: the remembered refusal answers the other four.
    EXPECT_EQ(calls.setups, 1);
    EXPECT_EQ(log.count("extended video format setup failure"), 1);

    // Another source is asked about.
    EXPECT_FALSE(openDisplay(kAnamorphic));
    EXPECT_EQ(calls.setups, 2);

    calls.result = 1;
    // The new answer alone would change nothing, because the module would not ask. Setting the
    // callbacks again clears the memory, and the third call follows.
    select(Mode::extended);
    EXPECT_TRUE(openDisplay(kHd));
    EXPECT_EQ(calls.setups, 3);
}

TEST_F(MemoryVideoOutputTest, TheExtendedCallbackGetsTheExactGeometryAndMustKeepTheAspect)
{
    select(Mode::extended);
    // Both format callbacks set: the extended one runs.
    var_SetAddress(playerObject(), "vmem-setup", reinterpret_cast<void*>(&classicSetup));
    ASSERT_TRUE(openDisplay(kHd));
    EXPECT_EQ(calls.setups, 1);
    EXPECT_EQ(calls.geometry.coded_width, 1920u);
    EXPECT_EQ(calls.geometry.coded_height, 1088u);
    EXPECT_EQ(calls.geometry.visible_width, 1920u);
    EXPECT_EQ(calls.geometry.visible_height, 1080u);
    EXPECT_EQ(calls.geometry.sar_num, 1u);
    EXPECT_EQ(calls.geometry.sar_den, 1u);
    EXPECT_EQ(calls.inWidth, 1920u);
    // The size offered to the extended callback is the visible one, 1080 lines and not the coded
    // 1088.
    EXPECT_EQ(calls.inHeight, 1080u);
    EXPECT_EQ(vd->fmt.i_width, 1920u);
    EXPECT_EQ(vd->fmt.i_visible_height, 1080u);

    // Both sizes are exactly 16:9, one below the source's height and one above its size in both
    // directions, so shrinking and enlarging are covered.
    for (auto size : {std::pair{720u, 405u}, std::pair{2560u, 1440u}}) {
        calls.outWidth = size.first;
        calls.outHeight = size.second;
        ASSERT_TRUE(openDisplay(kAnamorphic)) << size.first;
        // libvlc hands over its pictures as they are; the output scales them to the agreed size.
        EXPECT_EQ(vd->fmt.i_width, 720u);
        EXPECT_EQ(vd->fmt.i_height, 480u);
        // Clears what the previous round left, which could otherwise pass for this round's pixels
        // or spoil the check behind the picture.
        std::fill(calls.plane.begin(), calls.plane.end(), 0);
        const int displays = calls.displays;
        showPicture();
        EXPECT_EQ(calls.displays, displays + 1);
        // Byte offset of the last pixel. For 720x405 that is (405 * 720 - 1) * 4 = 1166396, and
        // the pixel 4 bytes further on must still be zero.
        const std::size_t lastPixel = (std::size_t(size.second) * size.first - 1) * 4;
        EXPECT_EQ(calls.plane[lastPixel], 0x5a) << "the agreed picture is filled to its last pixel";
        EXPECT_EQ(calls.plane[lastPixel + 4], 0) << "and no further";
    }
    // Three outputs were opened and the third is still open, hence two cleanups.
    EXPECT_EQ(calls.cleanups, 2); // each output closed when the next one opened
}

TEST_F(MemoryVideoOutputTest, OnlyTheExtendedModeRefusesAspectAndCropChanges)
{
    select(Mode::extended);
    ASSERT_TRUE(openDisplay(kHd));
    // The callback agreed to a size for one exact aspect, so a later change of aspect or crop
    // cannot be honoured and is refused.
    EXPECT_NE(control(vd, VOUT_DISPLAY_CHANGE_SOURCE_ASPECT), VLC_SUCCESS);
    EXPECT_NE(control(vd, VOUT_DISPLAY_CHANGE_SOURCE_CROP), VLC_SUCCESS);
    // The window's size does not touch the agreed picture, so this is accepted in both modes.
    EXPECT_EQ(control(vd, VOUT_DISPLAY_CHANGE_DISPLAY_SIZE, &cfg), VLC_SUCCESS);
    EXPECT_NE(control(vd, VOUT_DISPLAY_RESET_PICTURES), VLC_SUCCESS);

    // Selecting does not alter the display already open; the mode counts from the next opening.
    select(Mode::classic);
    ASSERT_TRUE(openDisplay(kHd));
    EXPECT_EQ(calls.inWidth, 1920u); // the coded size
    EXPECT_EQ(calls.inHeight, 1088u);
    EXPECT_EQ(control(vd, VOUT_DISPLAY_CHANGE_SOURCE_ASPECT), VLC_SUCCESS);
    EXPECT_EQ(control(vd, VOUT_DISPLAY_CHANGE_SOURCE_CROP), VLC_SUCCESS);
    EXPECT_EQ(control(vd, VOUT_DISPLAY_CHANGE_DISPLAY_SIZE, &cfg), VLC_SUCCESS);
}

TEST_F(MemoryVideoOutputTest, OnlyCopiedPicturesAreDisplayed)
{
    select(Mode::extended);
    ASSERT_TRUE(openDisplay({320, 240, 320, 240, 0, 0, 1, 1}));
    showPicture();
    EXPECT_EQ(calls.locks, 1);
    EXPECT_EQ(calls.unlocks, 1);
    EXPECT_EQ(calls.displays, 1);
    // The id returned by lock comes back unchanged.
    EXPECT_EQ(calls.displayedId, &calls.plane);
    EXPECT_EQ(calls.plane[0], 0x5a);

    // A lock callback that leaves the plane empty declines the frame.
    calls.givePlane = false;
    showPicture();
    EXPECT_EQ(calls.locks, 2);
    // Unlock is called for the declined frame as well, so locks and unlocks stay paired; only
    // display is left out.
    EXPECT_EQ(calls.unlocks, 2);
    EXPECT_EQ(calls.displays, 1);

    closeDisplay();
    EXPECT_EQ(calls.cleanups, 1);
}

// -- Real playback through the memory video callbacks.

struct Recorder {
    std::mutex mutex;
    // One entry for each setup call, refused ones included, whereas outputs holds only the
    // accepted sizes.
    std::vector<norvane_libvlc_video_source_geometry_t> geometries;
    std::vector<std::pair<unsigned, unsigned>> outputs;
    // Atomic, so that a test can poll it without taking the mutex.
    std::atomic<int> frames{0};
    std::pair<int, int> frameSize;
};
// The opaque pointer already carries the renderer's context, so the recording setup finds its
// recorder here.
Recorder* g_recorder = nullptr;

unsigned recordingSetup(void** opaque, char* chroma, const norvane_libvlc_video_source_geometry_t* geometry,
                        unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines)
{
    // Called first, because width and height hold the agreed size only afterwards. The mutex is
    // taken later and so is not held during the real setup.
    const unsigned result =
        Norvane::MemoryVideoCallbacks::setUpExtended(opaque, chroma, geometry, width, height, pitches, lines);
    std::lock_guard lock(g_recorder->mutex);
    g_recorder->geometries.push_back(*geometry);
    if (result) {
        g_recorder->outputs.emplace_back(*width, *height);
    }
    return result;
}

// Three seconds at 25 frames a second make 75 frames. The extra arguments come after the input, so
// they apply to the output. A failure to make the clip is reported, but the path is returned all
// the same.
QString clip(const QString& name, const QString& size, QStringList extra)
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", "3"};
    args << extra << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    EXPECT_TRUE(TestSupport::makeClip(path, args));
    return path;
}

// A 320x240 clip whose track header turns it a quarter (ffmpeg 5.1 writes no rotation itself).
QString rotatedClip()
{
    const QString source = clip("upright.mp4", "320x240", {});
    const QString path = TestSupport::homeFolder() + "/clips/rotated.mp4";
    QFile in(source);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // Finds the type field of the first track header; the clip has a video track only.
    const qsizetype header = bytes.indexOf("tkhd");
    EXPECT_GT(header, 0);
    EXPECT_EQ(bytes[header + 4], 0); // version 0: the matrix is 44 bytes after the type
    // A quarter turn as a 3x3 matrix in fixed point: 1 << 16 is 1.0 in the first two columns, 1 <<
    // 30 is 1.0 in the last. The offset of 44 holds for version 0 only, as version 1 has longer
    // time fields, hence the check above.
    const qint32 matrix[9] = {0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};
    for (int i = 0; i < 9; ++i) {
        // The file stores these numbers in big-endian order, whatever the machine's own order is.
        qToBigEndian(matrix[i], bytes.data() + header + 44 + 4 * i);
    }
    EXPECT_TRUE(TestSupport::writeFile(path, bytes));
    return path;
}

// Keeps the base fixture's instance, player and log, but puts the real renderer and callbacks in
// place of the hand-made ones.
class MemoryVideoPlaybackTest : public MemoryVideoOutputTest
{
protected:
    void SetUp() override
    {
        MemoryVideoOutputTest::SetUp();
        g_recorder = &recorder;
        renderer = std::make_shared<Norvane::PixelBufferRenderer>([this](const auto& buffer) {
            std::lock_guard lock(recorder.mutex);
            recorder.frameSize = {buffer->width(), buffer->height()};
            // Counted after the size is stored, so a test that has seen the count can rely on
            // frameSize.
            ++recorder.frames;
        });
        context = Norvane::PixelBufferRendererCallbackContext::create(renderer);
        Norvane::installVideoCallbacks(player, context->opaque());
        norvane_libvlc_video_set_format_callbacks_ex(player, &recordingSetup,
                                                     &Norvane::MemoryVideoCallbacks::cleanup);
    }
    void TearDown() override
    {
        // Stopping ends the video output, so the count of open outputs is final when it is
        // checked. Only then is the native reference released, and g_recorder is cleared last,
        // when no callback can run any more.
        libvlc_media_player_stop(player);
        // Every output that opened was cleaned up.
        EXPECT_EQ(context->state().openVoutCount, 0);
        context->nativeHandleReleaseAction();
        MemoryVideoOutputTest::TearDown();
        g_recorder = nullptr;
    }

    void play(const QString& path)
    {
        libvlc_media_t* media = libvlc_media_new_path(vlc, path.toUtf8().constData());
        libvlc_media_player_set_media(player, media);
        // The player holds its own reference to the media, so this one can go before playback
        // starts.
        libvlc_media_release(media);
        libvlc_media_player_play(player);
    }

    Recorder recorder;
    std::shared_ptr<Norvane::PixelBufferRenderer> renderer;
    std::shared_ptr<Norvane::PixelBufferRendererCallbackContext> context;
};

TEST_F(MemoryVideoPlaybackTest, ClipsArriveAtTheirExactGeometry)
{
    struct Case {
        const char* name;
        QString path;
        norvane_libvlc_video_source_geometry_t geometry; // coded sizes 0: not checked
        std::pair<unsigned, unsigned> output;
    };
    // The rotated clip is stored as 320x240 and expected as 240x320, since sizes are given for the
    // upright picture.
    const Case cases[] = {
        {"square", clip("square.mp4", "320x240", {}), {0, 0, 320, 240, 0, 0, 1, 1, 0}, {320, 240}},
        {"anamorphic",
         clip("ntsc.mp4", "720x480", {"-vf", "setsar=32/27"}),
         {0, 0, 720, 480, 0, 0, 32, 27, 0},
         {720, 405}},
        {"1080p",
         clip("full-hd.mp4", "1920x1080", {}),
         {1920, 1088, 1920, 1080, 0, 0, 1, 1, 0},
         {1920, 1080}},
        {"rotated", rotatedClip(), {0, 0, 240, 320, 0, 0, 1, 1, ORIENT_ROTATED_90}, {240, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer maps and clears every 8 MB frame of a full HD output's pool afresh at each
        // opening (its allocator reuses none of them), which outlasts the clip on a busy machine.
        if (std::string_view(c.name) == "1080p") {
            continue;
        }
#endif
        {
            std::lock_guard lock(recorder.mutex);
            recorder.geometries.clear();
            recorder.outputs.clear();
        }
        // Reset before playback starts, or frames of the previous clip would satisfy the wait
        // below.
        recorder.frames = 0;
        play(c.path);
        // Opening a 1080p output goes through several format negotiations, which a busy machine
        // stretches to many seconds.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.frames >= 5; }, 60000));
        // Must come before the mutex is taken: the renderer's callback needs the same mutex, and
        // stopping waits for the video output to finish.
        libvlc_media_player_stop(player);
        std::lock_guard lock(recorder.mutex);
        ASSERT_FALSE(recorder.geometries.empty());
        // The last setup is the one that opened the output that delivered the frames.
        const auto& g = recorder.geometries.back();
        // The decoder's coded size (1088 or 1090 lines for 1080p, by chroma) with the visible part inside.
        EXPECT_GE(g.coded_width, c.geometry.coded_width);
        EXPECT_GE(g.coded_height, c.geometry.coded_height);
        EXPECT_EQ(g.visible_width, c.geometry.visible_width);
        EXPECT_EQ(g.visible_height, c.geometry.visible_height);
        EXPECT_EQ(g.x_offset, 0u);
        EXPECT_EQ(g.y_offset, 0u);
        // Compares the ratios by cross-multiplying, so an aspect that is not reduced still
        // matches: 64:54 equals 32:27.
        EXPECT_EQ(g.sar_num * c.geometry.sar_den, g.sar_den * c.geometry.sar_num);
        // The sizes are the upright picture's; the orientation is the source's.
        EXPECT_EQ(ORIENT_IS_SWAP(g.orientation), ORIENT_IS_SWAP(c.geometry.orientation)) << g.orientation;
        ASSERT_FALSE(recorder.outputs.empty());
        EXPECT_EQ(recorder.outputs.back(), c.output);
        EXPECT_EQ(recorder.frameSize, (std::pair<int, int>(int(c.output.first), int(c.output.second))));
        EXPECT_EQ(context->state().openVoutCount, 0);
    }
}

TEST_F(MemoryVideoPlaybackTest, ASourceWithoutAnExactSizeIsAskedAboutOnce)
{
    // 101x100 at 7:5: neither 141.4 nor 71.43 is whole. Ten frames: libvlc asks again at each refused
    // frame and waits a while each time, which a sanitizer build on a busy machine stretches past a second.
    const QString path = TestSupport::homeFolder() + "/clips/inexact.mkv";
    ASSERT_TRUE(
        TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=100x100:rate=25", "-t", "0.4", "-vf",
                                     "scale=101:100,setsar=7/5", "-c:v", "ffv1", "-pix_fmt", "yuv444p"}));
    play(path);
    // Waits for the first refusal, so that a clip which never reached the output fails here and
    // does not pass the checks on low counts below.
    const bool refused =
        TestSupport::waitUntil([&] { return log.count("extended video format setup failure") > 0; }, 10000);
    ASSERT_TRUE(refused) << log.errors.join("|").toStdString();
    // libvlc keeps asking for an output with every frame: the whole clip has its chance to.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const libvlc_state_t state = libvlc_media_player_get_state(player);
            // Either state means that no more frames will come; without a video output, playback
            // may end in an error.
            return state == libvlc_Ended || state == libvlc_Error;
        },
        60000));
    std::lock_guard lock(recorder.mutex);
    // A question for each of the ten frames would give about ten entries, so a limit of two tells
    // a remembered refusal from a repeated one.
    EXPECT_LE(recorder.geometries.size(), 2u);
    EXPECT_EQ(log.count("extended video format setup failure"), 1);
    EXPECT_EQ(recorder.frames, 0);
    EXPECT_EQ(context->state().openVoutCount, 0);
}

} // namespace
