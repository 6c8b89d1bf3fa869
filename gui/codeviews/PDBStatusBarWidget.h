#pragma once

#include "codeviews/PDBStatusBar.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kx {

// The bar above the listing that reports the PDB lookup. A missing or
// mismatching PDB blinks red for ten seconds (steady with reduced motion);
// the choose button asks for a "*.pdb" file.
class PDBStatusBarWidget : public QWidget {
    Q_OBJECT
public:
    // Answers the chosen path, or an empty text when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    explicit PDBStatusBarWidget(QWidget* parent = nullptr);

    // A new state restarts the pulse; the same state leaves it alone.
    void setBar(const PDBStatusBar& bar);
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

    bool isHighlighted() const { return highlighted_; }
    // What the file panel of the choose button asks, naming the expected file.
    QString openPanelMessage() const;
    QLabel* messageLabel() const { return message_; }
    QPushButton* chooseButton() const { return choose_; }
    QProgressBar* spinner() const { return spinner_; }
    // One wait of the pulse, as its timer runs it.
    void pulseStep();

private:
    void applyLook();

    PDBStatusBar bar_;
    bool hasBar_ = false;
    bool highlighted_ = false;
    bool reduceMotion_ = false;
    int step_ = 0;
    FileChooser chooser_;
    QLabel* icon_;
    QProgressBar* spinner_;
    QLabel* message_;
    QPushButton* choose_;
    QTimer* pulse_;
};

} // namespace kx
