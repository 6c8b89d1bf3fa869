#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class QWidget;

namespace kx {

class DocumentController;
class DocumentMenuBridge;
class GeneralDocument;
class RecentDocumentsStore;
class SettingsStore;

enum class StartupBehavior { newDocument, reopenLastFile };
std::optional<StartupBehavior> startupBehaviorFromRawValue(const std::string& text);
const char* rawValue(StartupBehavior behavior);

void registerDefaultSettings(SettingsStore& settings);

// Start-up, the last active document, maximising each document window once,
// and keeping the File menu in step with the active window.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    AppDelegate(DocumentController& controller, DocumentMenuBridge& bridge, RecentDocumentsStore& recents);

    // Before any document opens: defaults, legacy keys, window tracking.
    void willFinishLaunching();
    // After the files of the command line were handed over.
    void didFinishLaunching();

    std::optional<QString> startupDocumentURL() const;
    void openEmptyDocumentIfNone();
    void reopenFallback(const QString& failedURL);
    void maximizeWindowOnce(QWidget* window);
    void recordLastActiveDocument(QWidget* window);

    void windowDidBecomeKey(QWidget* window);
    void windowDidResignKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DocumentController& controller_;
    DocumentMenuBridge& bridge_;
    RecentDocumentsStore& recents_;
    QSet<QObject*> sizedWindows_;
};

} // namespace kx
