/*
 * Checks that a dying object tells its registered listeners, using a bare notifier and a listener
 * that records the pointers it is given. The tests destroy the notifier through its unique_ptr and
 * then read the records, so the listeners have to outlive it.
 */
#include "duvoz/duvoz/controller/KxDestructionNotifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kx::DestructionListener;
using kx::DestructionNotifier;

namespace {

class Record : public DestructionNotifier
{
public:
    std::string name = "record";
};

class Watcher : public DestructionListener
{
public:
    void onDestructed(DestructionNotifier* notifier) override
    {
        told.push_back(notifier);
        // Changes the notifier's list while the notifier is going through it.
        if (removeSelf)
            notifier->removeDestructionListener(this);
    }
    std::vector<DestructionNotifier*> told;
    bool removeSelf = false;
};

TEST(DestructionNotifierTest, EveryListenerIsToldOnceWithTheDyingObject)
{
    Watcher first;
    Watcher second;
    second.removeSelf = true; // dropping itself while being told is allowed
    auto record = std::make_unique<Record>();
    // Taken before the reset, when the address can still be had; later it is only compared, not
    // dereferenced.
    DestructionNotifier* const notifierPart = record.get();
    record->addDestructionListener(&first);
    record->addDestructionListener(&second);
    // Registering twice must still bring one call.
    record->addDestructionListener(&first);

    record.reset();
    EXPECT_EQ(first.told, std::vector<DestructionNotifier*>{notifierPart});
    EXPECT_EQ(second.told, std::vector<DestructionNotifier*>{notifierPart});
}

TEST(DestructionNotifierTest, ARemovedListenerOrACopyIsNotTold)
{
    Watcher removed;
    Watcher kept;
    auto original = std::make_unique<Record>();
    original->addDestructionListener(&removed);
    original->addDestructionListener(&kept);
    original->removeDestructionListener(&removed);

    // Copying must leave the listeners behind, or `kept` would hear of the copy's end.
    auto copy = std::make_unique<Record>(*original);
    copy.reset();
    EXPECT_TRUE(kept.told.empty()) << "the copy's end is not the original's";

    original.reset();
    EXPECT_TRUE(removed.told.empty());
    EXPECT_EQ(kept.told.size(), 1u);
}

} // namespace
