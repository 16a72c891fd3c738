/*
 * Checks how a menu item finds the object that will carry out its command, sets its enabled state
 * from that object and sends it the selector. A fixture installs a provider for the responder
 * chain, so each test decides which receivers exist. The fake receivers give scripted answers and
 * record the questions and commands they get. Handlers set on the item can replace the search,
 * observe its result or stop the command.
 */
#include "shell/CocoaMenuItem.h"

#include "QtTestApp.h"
#include "shell/ResponderChain.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// A receiver with scripted answers that records what it was asked.
class FakeResponder : public MenuResponder {
public:
    // An empty optional stands for a receiver that does not offer that validation.
    FakeResponder(std::string selector, std::optional<bool> menuItem, std::optional<bool> userInterfaceItem)
        : mSelector(std::move(selector)), mMenuItem(menuItem), mUserInterfaceItem(userInterfaceItem) {}
    bool RespondsTo(std::string_view selector) const override { return selector == mSelector; }
    bool Perform(std::string_view selector) override {
        performed.emplace_back(selector);
        return RespondsTo(selector);
    }
    std::optional<bool> ValidateMenuItem(std::string_view) const override {
        asked.push_back("validateMenuItem:");
        return mMenuItem;
    }
    std::optional<bool> ValidateUserInterfaceItem(std::string_view) const override {
        asked.push_back("validateUserInterfaceItem:");
        return mUserInterfaceItem;
    }

    mutable std::vector<std::string> asked;
    std::vector<std::string> performed;

private:
    std::string mSelector;
    std::optional<bool> mMenuItem;
    std::optional<bool> mUserInterfaceItem;
};

class CocoaMenuItemTest : public ::testing::Test {
protected:
    // mChain is read when the chain is requested, so a test can fill it after SetUp. The provider
    // captures the fixture and must be removed in TearDown, before the fixture goes away.
    void SetUp() override {
        ResponderChain::SetChainProvider([this] {
            ++mChainBuilt;
            return mChain;
        });
    }
    void TearDown() override { ResponderChain::SetChainProvider({}); }

    std::vector<MenuResponderPtr> mChain;
    int mChainBuilt = 0;
};

TEST_F(CocoaMenuItemTest, EnabledStateFromTheReceiversValidation) {
    struct Case {
        const char* name;
        std::optional<bool> menuItem;
        std::optional<bool> userInterfaceItem;
        bool enabled;
    };
    // One yes is enough when both validations are offered; without either, having a receiver
    // enables the item.
    const std::vector<Case> cases = {
        {"no validation offered", std::nullopt, std::nullopt, true},
        {"menu item validation says no", false, std::nullopt, false},
        {"menu item validation says yes", true, std::nullopt, true},
        {"only user interface validation, yes", std::nullopt, true, true},
        {"only user interface validation, no", std::nullopt, false, false},
        {"both, menu item yes", true, false, true},
        {"both, user interface yes", false, true, true},
        {"both no", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = std::make_shared<FakeResponder>("performClose:", c.menuItem, c.userInterfaceItem);
        // The first responder does not know performClose: and must be passed over, even though it
        // would answer yes.
        mChain = {std::make_shared<FakeResponder>("selectAll:", true, true), receiver};
        CocoaMenuItemClose item;
        // Starts from the opposite state, so the check passes only if EnableMenu sets it.
        item.setEnabled(!c.enabled);
        item.EnableMenu();
        EXPECT_EQ(item.isEnabled(), c.enabled);
        ASSERT_FALSE(receiver->asked.empty());
        EXPECT_EQ(receiver->asked.front(), "validateMenuItem:") << "asked first";
        if (c.menuItem == true) {
            EXPECT_EQ(receiver->asked.size(), 1u) << "a yes needs no second opinion";
        }
    }
}

TEST_F(CocoaMenuItemTest, NoReceiverMeansDisabledAndNotHandled) {
    mChain = {std::make_shared<FakeResponder>("selectAll:", true, true)};
    MenuItemMinimize item;
    item.EnableMenu();
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.Action());
}

TEST_F(CocoaMenuItemTest, ChosenItemSendsItsSelectorToTheFirstReceiver) {
    auto first = std::make_shared<FakeResponder>("performZoom:", std::nullopt, std::nullopt);
    auto second = std::make_shared<FakeResponder>("performZoom:", std::nullopt, std::nullopt);
    mChain = {std::make_shared<FakeResponder>("selectAll:", true, true), first, second};
    MenuItemZoom item;
    item.EnableMenu();
    // A disabled QAction ignores trigger(), so this also needs the EnableMenu call to have left
    // the item enabled.
    item.trigger();
    EXPECT_EQ(first->performed, (std::vector<std::string>{"performZoom:"}));
    EXPECT_TRUE(second->performed.empty());
    // Comes after the checks on performed, because it sends the selector a second time.
    EXPECT_TRUE(item.Action());
}

TEST_F(CocoaMenuItemTest, ExplicitTargetBypassesTheChain) {
    auto target = std::make_shared<FakeResponder>("arrangeInFront:", std::nullopt, std::nullopt);
    // This chain responder would answer no, so an enabled item shows that the target was used.
    mChain = {std::make_shared<FakeResponder>("arrangeInFront:", false, false)};
    MenuItemBringAllToFront item;
    item.TargetEvent = [target] { return target; };
    MenuResponderPtr seenByEvent;
    item.EnableMenuEvent = [&](const MenuResponderPtr& found) { seenByEvent = found; };
    item.EnableMenu();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(seenByEvent, target);
    EXPECT_TRUE(item.Action());
    EXPECT_EQ(target->performed.size(), 1u);
    EXPECT_EQ(mChainBuilt, 0);
}

TEST_F(CocoaMenuItemTest, ItemWithoutSelectorNeedsAnExplicitTarget) {
    // This fake matches the empty selector, so a plain search for "" would find it; the item must
    // still end up without a receiver.
    mChain = {std::make_shared<FakeResponder>("", std::nullopt, std::nullopt)};
    CocoaMenuItem item;
    ASSERT_EQ(item.ActionSelector(), "");
    // Starts non-null, so the null seen below proves that the event ran.
    MenuResponderPtr seenByEvent = std::make_shared<FakeResponder>("x", true, true);
    item.EnableMenuEvent = [&](const MenuResponderPtr& found) { seenByEvent = found; };
    item.EnableMenu();
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(seenByEvent, nullptr);

    item.TargetEvent = [] { return std::make_shared<FakeResponder>("", std::nullopt, std::nullopt); };
    item.EnableMenu();
    EXPECT_TRUE(item.isEnabled());
}

TEST_F(CocoaMenuItemTest, OwnActionHandlerStopsTheCommandAndTagIsApplied) {
    auto receiver = std::make_shared<FakeResponder>("selectAll:", std::nullopt, std::nullopt);
    mChain = {receiver};
    CocoaMenuItemSelectAll item;
    item.CocoaTagEvent = [] { return int64_t{42}; };
    item.ActionEvent = [] { return true; };
    // A handler that returns true has dealt with the command: nothing is sent and Action returns
    // false.
    EXPECT_FALSE(item.Action());
    EXPECT_TRUE(receiver->performed.empty());
    // EnableMenu has not run here, so it is Action that applied the tag, even though the handler
    // stopped the command.
    EXPECT_EQ(item.data().toLongLong(), 42);

    item.ActionEvent = [] { return false; };
    EXPECT_TRUE(item.Action());
    EXPECT_EQ(receiver->performed.size(), 1u);
}

} // namespace
