/*
 * Builds an empty combo box, with its texts looked up by key, for the caller to fill and connect.
 */
#include "diskwindow/DiskHeaderPicker.h"

#include "diskwindow/DiskWindowTexts.h"

#include <QComboBox>

namespace kx {

QComboBox* makeDiskHeaderPicker(const char* captionKey, const char* helpKey, int maxWidth, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setAccessibleName(uiText(captionKey));
    box->setToolTip(uiText(helpKey));
    box->setMaximumWidth(maxWidth);
    // Follows the width of its entries, up to the maximum set above.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

} // namespace kx
