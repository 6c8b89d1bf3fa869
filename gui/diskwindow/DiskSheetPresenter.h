#pragma once

#include "session/DiskSession.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace kx {

class CodePatchSheetDialog;
class DecodedInstruction;
class NameEditSheetDialog;

// The sheets of one disk window that work on the shown code: naming the
// address of the selected instruction and patching that instruction. Each
// sheet is driven by its target, which its dismissal clears; one sheet is
// open at a time.
class DiskSheetPresenter final : public QObject {
    Q_OBJECT
public:
    // The session and the window outlive the presenter.
    DiskSheetPresenter(DiskSession& session, QWidget& window);
    ~DiskSheetPresenter() override;

    // The name sheet for the selected instruction (the first one when none
    // is selected); nothing off a disassembly screen or without a target.
    void beginNaming();
    // The patch sheet for the session's patch target; nothing without one.
    void beginPatch();

    // The instruction with the selected address, else the first one shown.
    std::shared_ptr<const DecodedInstruction> selectedInstruction() const;
    // How the sheets write an address: as the analyzer does, else bare hex.
    std::string addressText(std::uint64_t address) const;

    const std::optional<DiskCodeModel::RenameTarget>& nameTarget() const { return nameTarget_; }
    const std::optional<DiskCodeModel::PatchTarget>& patchTarget() const { return patchTarget_; }
    NameEditSheetDialog* nameSheet() const;
    CodePatchSheetDialog* patchSheet() const;

private:
    void present(QDialog* sheet);
    void dismiss();

    DiskSession& session_;
    QWidget& window_;
    std::optional<DiskCodeModel::RenameTarget> nameTarget_;
    std::optional<DiskCodeModel::PatchTarget> patchTarget_;
    QPointer<QDialog> sheet_;
};

} // namespace kx
