/*
 * Opens the sheets for naming an address and for patching an instruction, one at a time. A begin
 * method picks its target from the session's code model, fills the sheet with callbacks and passes
 * it to present, which opens it and returns. The callbacks change the session first and then call
 * dismiss; closing fires finished, which clears both targets. While a sheet is open, either begin
 * method just raises it.
 */
#include "diskwindow/DiskSheetPresenter.h"

#include "codeviews/CodePatchSheetDialog.h"
#include "codeviews/CodeScreenFocus.h"
#include "codeviews/NameEditSheetDialog.h"
#include "foundation/Localizer.h"

#include <QDialog>
#include <QWidget>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace kx {

DiskSheetPresenter::DiskSheetPresenter(DiskSession& session, QWidget& window)
    : QObject(&window), session_(session), window_(window) {}

DiskSheetPresenter::~DiskSheetPresenter() {
    // A sheet that outlives its presenter must not call back into it.
    if (sheet_) {
        sheet_->disconnect(this);
        // The sheet is a child of the window, not of the presenter, so it would not go with it
        // unless deleted here.
        delete sheet_.data();
    }
}

std::shared_ptr<const DecodedInstruction> DiskSheetPresenter::selectedInstruction() const {
    const DiskCodeModel& code = session_.code();
    // The result is null when no instruction is in focus; beginNaming tests for that.
    return CodeScreenFocus::of(code.disassemblyInstructions.get(), code.selectedDisassemblyAddress.get()).instruction;
}

std::string DiskSheetPresenter::addressText(std::uint64_t address) const {
    // The analyzer's own notation comes first. Without one the address is bare lowercase hex with
    // no prefix, so 0x40A000 reads "40a000".
    if (const auto& analyzer = session_.code().cachedAnalyzer.get()) return analyzer->addressText(address);
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, address);
    return text;
}

// Null both when no sheet is open and when the open one is of the other kind.
NameEditSheetDialog* DiskSheetPresenter::nameSheet() const { return qobject_cast<NameEditSheetDialog*>(sheet_.data()); }

CodePatchSheetDialog* DiskSheetPresenter::patchSheet() const {
    return qobject_cast<CodePatchSheetDialog*>(sheet_.data());
}

void DiskSheetPresenter::beginNaming() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    const auto screen = session_.currentScreen();
    if (!screen || screen->kind.kindCase() != DiskScreenKind::Case::disassembly) return;
    const auto instruction = selectedInstruction();
    if (!instruction) return;
    nameTarget_ = session_.code().renameTarget(*instruction);
    if (!nameTarget_) return;
    // The callbacks keep their own copy of the address, as nameTarget_ is cleared when the sheet
    // closes. It is the target's address, which need not be that of the selected instruction.
    const std::uint64_t address = nameTarget_->address;
    NameEditSheet sheet;
    sheet.addressText = addressText(address);
    sheet.hasCustomName = nameTarget_->isUserName;
    sheet.name = nameTarget_->name.value_or("");
    sheet.onApply = [this, address](const std::string& name) {
        session_.code().setCustomName(name, address);
        dismiss();
    };
    sheet.onRemove = [this, address] {
        // No value removes the custom name, which differs from setting an empty one.
        session_.code().setCustomName(std::nullopt, address);
        dismiss();
    };
    present(new NameEditSheetDialog(std::move(sheet), &window_));
}

void DiskSheetPresenter::beginPatch() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    patchTarget_ = session_.code().patchTargetForSelection();
    if (!patchTarget_) return;
    std::shared_ptr<const CodeAssembler> assembler = session_.code().assemblerForCurrentAnalyzer(*patchTarget_);
    if (!assembler) {
        // Nothing to assemble with: no sheet, and nothing left to dismiss.
        patchTarget_.reset();
        return;
    }
    const auto instruction = patchTarget_->instruction;
    const auto capacity = session_.code().patchCapacity(*patchTarget_);
    // The capacity is 64 bits wide and the sheet takes an int, so 5000000000 is cut to 2147483647
    // instead of overflowing.
    const int available = static_cast<int>(std::min<std::int64_t>(capacity, INT32_MAX));
    CodePatchSheet sheet(
        instruction, available, addressText(instruction->address()), std::move(assembler),
        [this](const Bytes& bytes, const std::string& assembled) {
            // The target is read from the member, not from a copy, so a call after the sheet has
            // closed stages nothing. For the same reason staging must come before dismiss, which
            // clears it.
            if (!patchTarget_) return;
            const std::string description = localizedFormat(
                "patch_pending_description", {addressText(patchTarget_->instruction->address()), assembled});
            session_.code().stagePatch(*patchTarget_, bytes, description);
            dismiss();
        },
        nullptr);
    present(new CodePatchSheetDialog(std::move(sheet), &window_));
}

void DiskSheetPresenter::present(QDialog* sheet) {
    // Qt deletes the sheet once it closes, so callers must not keep the pointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // However the sheet goes (its buttons, Escape, the window system), its target goes with it.
    connect(sheet, &QDialog::finished, this, [this] {
        nameTarget_.reset();
        patchTarget_.reset();
    });
    sheet_ = sheet;
    // open returns at once; the outcome arrives through the sheet's callbacks and finished, which
    // is why finished is connected before.
    sheet->open();
}

void DiskSheetPresenter::dismiss() {
    // Accepting fires finished, so the targets are cleared on this path too. Without a sheet it
    // does nothing.
    if (sheet_) sheet_->accept();
}

} // namespace kx
