#pragma once

#include "document/GeneralDocumentModel.h"
#include "filewindow/ByteSource.h"
#include "filewindow/FileWindowDocument.h"

#include <functional>

namespace kx {

// The file window's models over a document's byte store. Edits are refused
// while canEdit says no (a save writes the bytes as they were).
class DocumentModelAdapter final : public FileWindowDocument {
public:
    DocumentModelAdapter(GeneralDocumentModel& model, std::function<void()> markEdited, std::function<bool()> canEdit)
        : model_(model), markEdited_(std::move(markEdited)), canEdit_(std::move(canEdit)) {}

    std::int64_t byteCount() const override { return model_.size(); }
    std::shared_ptr<const ByteSource> bytes() const override {
        return std::make_shared<ByteStoreSource>(model_.snapshot());
    }
    void replaceBytes(std::int64_t lower, std::int64_t upper, ByteView bytes) override {
        if (!canEdit_ || canEdit_()) edited_ = model_.replace(lower, upper, bytes);
        else edited_ = false;
    }
    void markEdited() override {
        if (edited_ && markEdited_) markEdited_();
    }

private:
    GeneralDocumentModel& model_;
    std::function<void()> markEdited_;
    std::function<bool()> canEdit_;
    bool edited_ = false;
};

} // namespace kx
