#pragma once

#include <QString>

namespace Norvane {

// The version text of the libvlc that Norvane runs on.
QString libvlcVersion();

} // namespace Norvane
