#include "diskwindow/DiskHexScreen.h"

#include "hexview/HexContentView.h"
#include "session/DiskSession.h"

#include <QVBoxLayout>

namespace kx {

DiskHexScreen::DiskHexScreen(DiskSession& session, QWidget* parent)
    : QWidget(parent), session_(session), hex_(new HexContentView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hex_);
    // The settings belong to the session, which outlives this view.
    hex_->setSettings(std::shared_ptr<HexViewSettings>(&session_.hexSettings, [](HexViewSettings*) {}));
    hex_->setOnApproachingTop([this] { session_.loadPrecedingHexWindow(); });
    subscriptions_.push_back(session_.hexWindowData.subscribe([this](const auto&) { showWindow(); }));
    subscriptions_.push_back(
        session_.hexWindowBaseOffset.subscribe([this](std::int64_t base) { hex_->setBaseOffset(base); }));
    subscriptions_.push_back(session_.hexWindowLoadGeneration.subscribe([this](std::int64_t generation) {
        if (const auto& caret = session_.hexSettings.caret.get()) hex_->setScrollTarget(caret->byte, generation);
    }));
    showWindow();
    if (const auto& caret = session_.hexSettings.caret.get())
        hex_->setScrollTarget(caret->byte, session_.hexWindowLoadGeneration.get());
}

DiskHexScreen::~DiskHexScreen() = default;

void DiskHexScreen::showWindow() {
    hex_->setBaseOffset(session_.hexWindowBaseOffset.get());
    hex_->setData(std::make_shared<const Bytes>(session_.hexWindowData.get()));
}

} // namespace kx
