#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace kx {

struct NativeContextMenuEntry {
    QString title;  // already localized
    std::optional<QString> systemImage;
    bool isEnabled = true;
    QKeySequence keyEquivalent;  // shown beside the title; empty for none
    std::function<void()> action;
};

// A menu of the entries, or nothing for an empty list. Enabling is exactly
// each entry's isEnabled.
std::unique_ptr<QMenu> buildContextMenu(const std::vector<NativeContextMenuEntry>& entries, QWidget* parent);

// Gives a widget a context menu on a right click and on a Ctrl+click,
// without taking plain clicks, drags or double clicks from it. The provider
// is asked at every click, so the menu shows the state of that moment.
class NativeContextMenuCatcher final : public QObject {
    Q_OBJECT
public:
    using Provider = std::function<std::vector<NativeContextMenuEntry>()>;
    NativeContextMenuCatcher(QWidget* target, Provider provider);

    void setProvider(Provider provider) { provider_ = std::move(provider); }
    // Where tests look: the menu a click would show now.
    std::unique_ptr<QMenu> menuForClick() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* target_;
    Provider provider_;
};

} // namespace kx
