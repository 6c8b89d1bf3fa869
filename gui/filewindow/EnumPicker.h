/*
 * Offers the values of an enumeration in a picker whose rows and the vector of cases share one
 * index. The constructor fills both in the same order, a chosen row is turned back into its case
 * for the setter, and refresh() goes the other way, from the getter's value to a row. Nothing here
 * watches the bound value, so the owner calls refresh() after it changes elsewhere.
 */
#pragma once

#include "hexlayout/DisplayOptions.h"
#include "foundation/Localizer.h"
#include "platform/LabeledPicker.h"

#include <algorithm>
#include <functional>

namespace kx {

// A LabeledPicker over every case of a display enumeration, bound to a getter
// and a setter; refresh() shows the getter's case again.
template <typename E>
class EnumPicker {
public:
    EnumPicker(const char* titleKey, std::function<E()> get, std::function<void(E)> set, QWidget* parent,
               std::vector<E> cases = {}, const LabeledPicker::Style* style = nullptr)
        : get_(std::move(get)), cases_(std::move(cases)) {
        if (cases_.empty()) {
            const auto all = allCases<E>();
            cases_.assign(all.begin(), all.end());
        }
        QStringList titles;
        for (E value : cases_) titles << QString::fromStdString(localized(label(value)));
        const QString title = QString::fromStdString(localized(titleKey));
        picker_ = style ? new LabeledPicker(title, titles, *style, parent) : new LabeledPicker(title, titles, parent);
        // The handler captures this to reach cases_, so the object must stay at its address while
        // the widget can still report a choice.
        picker_->onChosen = [this, set = std::move(set)](int index) { set(cases_[static_cast<std::size_t>(index)]); };
        refresh();
    }

    LabeledPicker* widget() const { return picker_; }
    void refresh() {
        const auto it = std::find(cases_.begin(), cases_.end(), get_());
        // A value outside a restricted list of cases gives index -1 in place of a row.
        picker_->setSelectedIndex(it == cases_.end() ? -1 : static_cast<int>(it - cases_.begin()));
    }
    int indexOf(E value) const {
        const auto it = std::find(cases_.begin(), cases_.end(), value);
        return it == cases_.end() ? -1 : static_cast<int>(it - cases_.begin());
    }

private:
    std::function<E()> get_;
    std::vector<E> cases_;
    LabeledPicker* picker_ = nullptr;
};

} // namespace kx
