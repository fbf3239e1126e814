/* Linked into the test binaries only when they are built with the sanitizers: allocations that
 * system libraries keep to process exit and LeakSanitizer would report as ours. fontconfig keeps a
 * little of its configuration when libvlc's text renderer sets it up again after a release; the
 * session bus library that Qt's X11 platform loads keeps its connection data. libvlccore's
 * input_item_WriteMeta (behind libvlc_media_save_meta) never frees the local path it gets from
 * vlc_uri2path; libvlccore has no frame pointers, so the reported stack ends in vlc_uri2path (which
 * our code never calls). Each entry names a system library or a function inside one, never our
 * code, so that a leak of ours is still reported even when its stack passes through libvlc. */
const char *__lsan_default_suppressions(void);
const char *__lsan_default_suppressions(void)
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:vlc_uri2path\n";
}
