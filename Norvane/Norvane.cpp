/*
 * Reads libvlc's version text at run time, converting it from UTF-8.
 */
#include "Norvane/Norvane.h"

#include <vlc/vlc.h>

namespace Norvane {

QString libvlcVersion() { return QString::fromUtf8(libvlc_get_version()); }

} // namespace Norvane
