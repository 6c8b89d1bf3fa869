#include "fsviews/FileURLMimeData.h"

#include <QUrl>

namespace kx {

std::unique_ptr<QMimeData> fileURLMimeData(const std::vector<std::filesystem::path>& files) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const auto& file : files) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        urls << url;
        copied += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

std::vector<std::filesystem::path> localFilesOf(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

} // namespace kx
