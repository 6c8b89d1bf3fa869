#pragma once

class QComboBox;
class QWidget;

namespace kx {

// A pop-up of the structure header (structure lens, module): named for
// accessibility and help by its keys, no wider than maxWidth.
QComboBox* makeDiskHeaderPicker(const char* captionKey, const char* helpKey, int maxWidth, QWidget* parent);

} // namespace kx
