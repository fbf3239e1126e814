#include "Lumbrel/Views/InspectorLogic.h"

#include "Lumbrel/ViewModel/QmlValues.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <algorithm>

namespace Lumbrel
{

namespace InspectorLogic
{

std::optional<QUrl> watchPage(const QString& youtubeId)
{
    const QUrl url(QStringLiteral("https://www.youtube.com/watch?v=") + youtubeId, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool showsYouTubeSection(const std::optional<QString>& youtubeId, const std::optional<QString>& description)
{
    return (youtubeId && watchPage(*youtubeId)) || description.has_value();
}

QString trimmedTag(const QString& text)
{
    return trimHorizontalSpace(text);
}

double contextMenuLeft(double pointerX, double menuWidth, double windowWidth)
{
    if (pointerX + menuWidth <= windowWidth) {
        return pointerX;
    }
    return std::max(0.0, pointerX - menuWidth);
}

} // namespace InspectorLogic

QString InspectorFunctions::watchPage(const QVariant& youtubeId) const
{
    const std::optional<QString> id = optionalTextFrom(youtubeId);
    if (!id) {
        return QString();
    }
    const std::optional<QUrl> url = InspectorLogic::watchPage(*id);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

bool InspectorFunctions::showsYouTubeSection(const QVariant& youtubeId, const QVariant& description) const
{
    return InspectorLogic::showsYouTubeSection(optionalTextFrom(youtubeId), optionalTextFrom(description));
}

QString InspectorFunctions::trimmedTag(const QString& text) const
{
    return InspectorLogic::trimmedTag(text);
}

double InspectorFunctions::contextMenuLeft(double pointerX, double menuWidth, double windowWidth) const
{
    return InspectorLogic::contextMenuLeft(pointerX, menuWidth, windowWidth);
}

} // namespace Lumbrel
