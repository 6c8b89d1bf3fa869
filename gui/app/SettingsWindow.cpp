/*
 * Builds the settings window from an about box and a start-up box and ties the start-up controls
 * to the settings store. The constructor fills the controls from the store and then connects them,
 * so each later change goes straight back into it. showCentredOn places the window and brings it
 * to the front; closing only hides it, so the same object can be shown again.
 */
#include "app/SettingsWindow.h"

#include "app/AppDelegate.h"
#include "foundation/SettingsStore.h"
#include "platform/UiText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#ifndef KX_VERSION
// Used only when the build defines no version itself, so that the file compiles either way.
#define KX_VERSION ""
#endif
#ifndef KX_BUILD_NUMBER
#define KX_BUILD_NUMBER ""
#endif

namespace kx {
namespace {

QLabel* link(const QString& url, const QString& title) {
    // Both parts are escaped, so a title such as "A & B" cannot break the markup. The two-argument
    // arg fills both places in one pass, which leaves a %20 inside the address alone; chained
    // calls could take it for a place marker.
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), title.toHtmlEscaped()));
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

} // namespace

// Each part is replaced on its own: "1.4" without a build gives "1.4 (–)", and with neither part
// the text is "– (–)".
QString SettingsWindow::versionText(const QString& shortVersion, const QString& buildVersion) {
    const QString dash = QString(QChar(0x2013));
    return QStringLiteral("%1 (%2)").arg(shortVersion.isEmpty() ? dash : shortVersion,
                                         buildVersion.isEmpty() ? dash : buildVersion);
}

SettingsWindow::SettingsWindow(SettingsStore& settings, QWidget* parent) : QWidget(parent, Qt::Window), settings_(settings) {
    setWindowTitle(uiText("settings_window_title"));
    // Only the width is fixed here; the height comes from the contents through adjustSize at the
    // end.
    setFixedWidth(440);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("settingsOutline"));
    // The selector keeps the border on this frame. Without it the style would pass to the child
    // widgets and draw a box around every label. An alpha of 77 out of 255 is about 30 percent.
    frame->setStyleSheet(QStringLiteral("#settingsOutline { border: 1px solid rgba(128,128,128,77); border-radius: 12px; }"));
    outer->addWidget(frame);
    auto* form = new QVBoxLayout(frame);
    form->setContentsMargins(6, 6, 6, 6);

    auto* about = new QGroupBox;
    auto* aboutLayout = new QFormLayout(about);
    auto* aboutHeader = new QLabel(uiText("settings_about_header"));
    QFont bold = aboutHeader->font();
    bold.setBold(true);
    aboutHeader->setFont(bold);
    aboutLayout->addRow(aboutHeader);
    auto* author = new QWidget;
    auto* authorRow = new QHBoxLayout(author);
    authorRow->setContentsMargins(0, 0, 0, 0);
    authorRow->setSpacing(6);
    authorRow->addWidget(new QLabel(uiText("settings_author_name")));
    auto* copyright = new QLabel(uiText("settings_copyright_label"));
    QFont caption = copyright->font();
    // A 10 point font becomes 8.5 points.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    copyright->setFont(caption);
    copyright->setForegroundRole(QPalette::PlaceholderText);
    authorRow->addWidget(copyright);
    authorRow->addStretch();
    aboutLayout->addRow(uiText("settings_author_label"), author);
    aboutLayout->addRow(uiText("settings_website_label"), link(uiText("settings_website_url"), uiText("settings_website_display_text")));
    aboutLayout->addRow(uiText("settings_contact_label"),
                        link(QStringLiteral("mailto:") + uiText("settings_contact_email_address"), uiText("settings_contact_email_label")));
    auto* version = new QLabel(versionText(QStringLiteral(KX_VERSION), QStringLiteral(KX_BUILD_NUMBER)));
    version->setObjectName(QStringLiteral("versionText"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    aboutLayout->addRow(uiText("settings_version_label"), version);
    form->addWidget(about);

    auto* startup = new QGroupBox;
    auto* startupLayout = new QFormLayout(startup);
    startupLayout->addRow(new QLabel(uiText("settings_startup_section_header")));
    auto* choices = new QWidget;
    auto* choiceColumn = new QVBoxLayout(choices);
    choiceColumn->setContentsMargins(0, 0, 0, 0);
    newDocument_ = new QRadioButton(uiText("settings_startup_new_document"));
    reopenLastFile_ = new QRadioButton(uiText("settings_startup_reopen_last_file"));
    choiceColumn->addWidget(newDocument_);
    choiceColumn->addWidget(reopenLastFile_);
    // Keeps the two choices exclusive: checking one unchecks the other.
    auto* group = new QButtonGroup(this);
    group->addButton(newDocument_);
    group->addButton(reopenLastFile_);
    startupLayout->addRow(uiText("settings_startup_behavior_picker_label"), choices);
    maximize_ = new QCheckBox(uiText("settings_maximize_window_toggle"));
    startupLayout->addRow(maximize_);
    form->addWidget(startup);

    // A stored text that is not a choice shows the default choice.
    const auto behavior = startupBehaviorFromRawValue(settings_.stringValue("startupBehavior", "reopenLastFile"))
                              .value_or(StartupBehavior::reopenLastFile);
    (behavior == StartupBehavior::newDocument ? newDocument_ : reopenLastFile_)->setChecked(true);
    // Set before the connections below, so that loading the stored values does not write them
    // back.
    maximize_->setChecked(settings_.boolValue("maximizeWindowOnLaunch", true));

    connect(newDocument_, &QRadioButton::toggled, this, [this](bool on) {
        // A change of choice toggles both buttons, one off and one on. Acting only on the one
        // switched on writes the new choice once.
        if (on) settings_.setString("startupBehavior", rawValue(StartupBehavior::newDocument));
    });
    connect(reopenLastFile_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) settings_.setString("startupBehavior", rawValue(StartupBehavior::reopenLastFile));
    });
    connect(maximize_, &QCheckBox::toggled, this, [this](bool on) { settings_.setBool("maximizeWindowOnLaunch", on); });
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    // Must come after the last row is added: showCentredOn centres by this size before the window
    // has ever been shown.
    adjustSize();
}

// A window already visible keeps the place the user gave it and is only brought to the front.
void SettingsWindow::showCentredOn(QWidget* parent) {
    if (!isVisible()) {
        // Contents centred on contents: the frames are not known before the
        // window manager has shown the window.
        QRect area;
        // The settings window cannot be centred on itself, so in that case the screen is used.
        // window() leads from a child widget to its top-level window.
        if (parent && parent->window() != this) area = parent->window()->geometry();
        else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
        // With neither a parent nor a screen the rectangle stays invalid and the position is left
        // as it is.
        if (area.isValid()) {
            QRect contents = geometry();
            // Moves without resizing. For a parent of 1000 by 700 at (100, 100), contents of 440
            // by 400 land at (380, 250).
            contents.moveCenter(area.center());
            setGeometry(contents);
        }
    }
    show();
    raise();
    activateWindow();
}

} // namespace kx
