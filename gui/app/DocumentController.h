#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMainWindow;
class QWidget;

namespace kx {

class Executor;
class GeneralDocument;
class Pasteboard;
class SettingsStore;

struct DocumentOpenError {
    // Another window took the file over; nobody is told.
    bool cancelled = false;
    QString message;
};

// The open documents of the program, the recent-documents list (kept in the
// settings) and opening, creating and closing documents.
class DocumentController final : public QObject {
    Q_OBJECT
public:
    using OpenCompletion =
        std::function<void(GeneralDocument* document, bool alreadyOpen, std::optional<DocumentOpenError> error)>;

    DocumentController(SettingsStore& settings, Executor& executor, Pasteboard& pasteboard);
    ~DocumentController() override;

    SettingsStore& settings() { return settings_; }
    Executor& executor() { return executor_; }
    Pasteboard& pasteboard() { return pasteboard_; }

    const std::vector<GeneralDocument*>& documents() const { return documents_; }
    GeneralDocument* documentForWindow(const QWidget* window) const;
    // The document of the active window, if it is a document window.
    GeneralDocument* currentDocument() const;

    // A new empty document with its window, shown.
    GeneralDocument* newDocument();
    // Reads the file off the GUI thread; the completion runs on it. A file
    // that is open already brings its window to the front.
    void openDocument(const QString& path, bool display, OpenCompletion completion);
    // The Open command: a panel for several files, each opened on its own;
    // errors other than redirects are shown.
    void openDocumentsWithPanel();

    QStringList recentDocumentURLs() const;
    void noteRecentDocument(const QString& path);
    void clearRecentDocuments();

    // Enters a document made elsewhere (a disk window's) among the documents.
    void addDocument(GeneralDocument* document);
    // Asks about every edited document; false when the user cancelled.
    bool closeAll();
    // Drops a document whose window has closed.
    void removeDocument(GeneralDocument* document);

    // Size and place of a new document window: the screen's available area
    // when maximising, else cascaded from the previous window.
    void placeNewWindow(QMainWindow& window);
    // Run on every new document window (the menu bar).
    std::function<void(QMainWindow&)> decorateWindow;

    static constexpr int maximumRecentCount = 10;

Q_SIGNALS:
    void documentsChanged();
    void recentDocumentsChanged();

private:
    // Shows the open document of the path, if any, and completes with it.
    bool bringBackOpenDocument(const QString& path, bool display, const OpenCompletion& completion);

    SettingsStore& settings_;
    Executor& executor_;
    Pasteboard& pasteboard_;
    std::vector<GeneralDocument*> documents_;
    int untitledCount_ = 0;
    QPoint cascadePoint_;
};

} // namespace kx
