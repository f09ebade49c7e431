#pragma once

namespace kx {

// Told about rows of a table that change, for views that reload live. Each
// call carries the row id; a failed insert reports row id 0.
class RowDataObserver
{
public:
    virtual ~RowDataObserver() = default;
    virtual void onRowInserted(int /*rowId*/) {}
    virtual void onRowChanged(int /*rowId*/) {}
    virtual void onRowRemoved(int /*rowId*/) {}
};

} // namespace kx
