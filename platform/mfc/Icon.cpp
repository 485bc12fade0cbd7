/*
 * Icons are decoded once for each number and size and kept in a cache that owns the handles, so
 * callers must not delete them. AfxIconPixmap later renders a handle at its stored size.
 */
#include "platform/mfc/Icon.h"

#include "platform/mfc/IconFile.h"
#include "platform/mfc/IconResource.h"

#include <QCoreApplication>
#include <QPixmap>

#include <map>
#include <memory>
#include <tuple>

namespace {

using IconCache = std::map<std::tuple<UINT, int, int>, std::unique_ptr<HICON__>>;

IconCache& Cache()
{
    static IconCache cache;
    return cache;
}

// Pixmaps must go before the application does.
void ClearCache() { Cache().clear(); }

} // namespace

HICON AfxLoadIcon(UINT nID, int cx, int cy)
{
    auto key = std::make_tuple(nID, cx, cy);
    auto found = Cache().find(key);
    if (found != Cache().end())
        return found->second.get();

    const AFX_ICON_RESOURCE* resource = AfxFindIconResource(nID);
    // Failures are not cached, so a later call tries again.
    if (resource == nullptr || cx <= 0 || cy <= 0)
        return nullptr;
    std::vector<QImage> images = AfxDecodeIconFile(resource->data, resource->size);
    if (images.empty())
        return nullptr;

    auto icon = std::make_unique<HICON__>();
    for (const QImage& image : images)
        icon->images.addPixmap(QPixmap::fromImage(image));
    icon->size = QSize(cx, cy);
    // An empty cache means the cleanup is not yet registered for what is about to be stored.
    if (Cache().empty())
        qAddPostRoutine(ClearCache);
    HICON handle = icon.get();
    Cache().emplace(key, std::move(icon));
    return handle;
}

QPixmap AfxIconPixmap(HICON hIcon)
{
    if (hIcon == nullptr)
        return {};
    QPixmap pixmap = hIcon->images.pixmap(hIcon->size);
    // QIcon may return a smaller pixmap than asked but does not enlarge: a lone 32-pixel image
    // asked for at 48 is stretched here.
    if (pixmap.size() != hIcon->size)
        pixmap = pixmap.scaled(hIcon->size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}
