#include "engine/facade/undo_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// A value with an undoable setter, as the interface's history uses one: each undo registers the
// change that redoes it.
struct Value {
    UndoManager& history;
    int v = 0;
    void set(int next) {
        const int old = v;
        history.registerUndo([this, old] { set(old); });
        v = next;
    }
};

TEST(UndoManagerTest, UndoAndRedoWalkTheHistoryBothWays) {
    UndoManager history;
    Value value{history};
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.undo());
    value.set(1);
    value.set(2);
    value.set(3);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 2);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 1);
    EXPECT_TRUE(history.canRedo());
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(value.v, 2);
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(value.v, 3);
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.redo());
    // Undo after redo goes back again: redoing registered the undo.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 2);
}

TEST(UndoManagerTest, ANewChangeForgetsWhatWasUndone) {
    UndoManager history;
    Value value{history};
    value.set(1);
    value.set(2);
    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(history.canRedo());
    value.set(5);
    EXPECT_FALSE(history.canRedo());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 1);
    history.removeAllActions();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
}

// A change that records no step of its own still forgets what was undone; the undo stack stays.
// While an undo runs, the redo it is registering is kept.
TEST(UndoManagerTest, RemovingTheRedoActionsKeepsTheUndoStack) {
    UndoManager history;
    Value value{history};
    value.set(1);
    value.set(2);
    ASSERT_TRUE(history.undo());
    ASSERT_TRUE(history.canRedo());
    history.removeRedoActions();
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.redo());
    EXPECT_EQ(value.v, 1);
    ASSERT_TRUE(history.canUndo());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 0);

    history.registerUndo([&] {
        value.set(7);
        history.removeRedoActions();
    });
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 7);
    EXPECT_TRUE(history.canRedo()) << "the redo registered by the running undo was dropped";
}

TEST(UndoManagerTest, AThrowingActionLeavesTheHistoryUsable) {
    UndoManager history;
    Value value{history};
    value.set(1);
    history.registerUndo([] { throw std::runtime_error("broken"); });
    EXPECT_THROW(history.undo(), std::runtime_error);
    EXPECT_FALSE(history.isUndoing());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value.v, 0);
    EXPECT_TRUE(history.canRedo());  // registered as redo: the state was back to undoing
}

}  // namespace
