#pragma once

#include "filewindow/DiffViewContent.h"
#include "foundation/Observable.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace kx {

class DiffModel;
class FileWindowModel;
class GeneralDocumentModel;

// The diff mode of a file window: a toolbar (step to the previous or next
// difference, hex or text, progress, summary) over either a placeholder (no
// file chosen, or the comparison failed) or the two file titles over the
// two-pane drawing. The other file is read through the comparison's snapshot,
// the rows on screen only.
class DiffView : public QWidget {
    Q_OBJECT
public:
    DiffView(FileWindowModel& model, GeneralDocumentModel& document, DiffModel& diff, QWidget* parent = nullptr);
    ~DiffView() override;

    // The document's name in the left pane's title.
    void setDocumentName(const QString& name);
    void setShowsText(bool showsText);
    bool showsText() const { return showsText_; }

    // The one-line summary of a comparison of the document's bytes.
    static std::string summaryText(const DiffModel& diff, std::int64_t documentByteCount);

    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* summaryLabel() const { return summary_; }
    DiffViewContent* content() const { return content_; }
    // True while a placeholder stands in for the comparison.
    bool showsPlaceholder() const;
    QString placeholderTitle() const;
    QString leftTitle() const;
    QString rightTitle() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void step(bool next);
    void applyScrollRequest();

    FileWindowModel& model_;
    GeneralDocumentModel& document_;
    DiffModel& diff_;
    std::vector<Subscription> subscriptions_;
    QString documentName_;
    bool showsText_ = false;
    // Scroll requests of the model already followed.
    std::int64_t lastScrollGeneration_ = -1;

    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* hexButton_ = nullptr;
    QToolButton* textButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* summary_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* placeholderIcon_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* leftTitle_ = nullptr;
    QLabel* rightTitle_ = nullptr;
    QWidget* headerGap_ = nullptr;
    DiffViewContent* content_ = nullptr;
    QString leftTitleText_;
    QString rightTitleText_;
};

} // namespace kx
