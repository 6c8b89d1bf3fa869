#pragma once

#include <QWidget>

class QCheckBox;
class QRadioButton;

namespace kx {

class SettingsStore;

// The start-up settings and the about section. Every change is written to
// the settings at once; the start-up and new windows read them when needed.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsStore& settings, QWidget* parent = nullptr);

    QRadioButton* newDocumentChoice() const { return newDocument_; }
    QRadioButton* reopenLastFileChoice() const { return reopenLastFile_; }
    QCheckBox* maximizeToggle() const { return maximize_; }

    // "1.4 (27)"; an en dash stands for a missing part.
    static QString versionText(const QString& shortVersion, const QString& buildVersion);

    // Shows the window in front; a window that was closed opens centred on
    // `parent` (the window it was asked from), or on the screen without one.
    void showCentredOn(QWidget* parent);

private:
    SettingsStore& settings_;
    QRadioButton* newDocument_ = nullptr;
    QRadioButton* reopenLastFile_ = nullptr;
    QCheckBox* maximize_ = nullptr;
};

} // namespace kx
