#pragma once

#include <QString>

namespace Lumbrel
{

// Duration text: "--:--" for no duration, else m:ss or h:mm:ss.
QString formatTime(double seconds);

} // namespace Lumbrel
