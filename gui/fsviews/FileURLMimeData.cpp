/*
 * Converts between local file paths and drag or clipboard data, writing both a URL list and the
 * desktop's copied-files format and reading either one back.
 */
#include "fsviews/FileURLMimeData.h"

#include <QUrl>

namespace kx {

namespace {
const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");
} // namespace

std::unique_ptr<QMimeData> fileURLMimeData(const std::vector<std::filesystem::path>& files) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const auto& file : files) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        urls << url;
        // The newline precedes each URL, so the payload is the word copy, then one encoded URL per
        // line, with no trailing break.
        copied += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(kCopiedFilesType, copied);
    return data;
}

std::vector<std::filesystem::path> localFilesOf(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data) return files;
    QList<QUrl> urls = data->urls();
    // Some file managers offer only their own list: "copy" or "cut", then a URL a line.
    if (urls.isEmpty() && data->hasFormat(kCopiedFilesType)) {
        const QList<QByteArray> lines = data->data(kCopiedFilesType).split('\n');
        // Starts at 1 to skip the copy or cut word. Trimming removes a carriage return left by the
        // split.
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
    }
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

} // namespace kx
