/*
 * Checks the value semantics of installer phases: equality compares the kind of phase together
 * with its message, and isBusy() separates phases with work under way from ready and failed.
 */
#include "control/installer_phase.h"

#include <gtest/gtest.h>

namespace varnello {
namespace {

TEST(InstallerPhase, EqualityIsByCaseAndMessage) {
  EXPECT_EQ(InstallerPhase::failed("a"), InstallerPhase::failed("a"));
  EXPECT_NE(InstallerPhase::failed("a"), InstallerPhase::failed("b"));
  EXPECT_NE(InstallerPhase::ready(), InstallerPhase::checking());
  // An empty message does not make a failed phase equal to one without a message.
  EXPECT_NE(InstallerPhase::failed(""), InstallerPhase::ready());
  EXPECT_EQ(InstallerPhase::verifying(), InstallerPhase::verifying());
}

TEST(InstallerPhase, TheFourMiddlePhasesAreBusy) {
  EXPECT_FALSE(InstallerPhase::ready().isBusy());
  EXPECT_TRUE(InstallerPhase::checking().isBusy());
  EXPECT_TRUE(InstallerPhase::downloading().isBusy());
  EXPECT_TRUE(InstallerPhase::verifying().isBusy());
  EXPECT_TRUE(InstallerPhase::installing().isBusy());
  EXPECT_FALSE(InstallerPhase::failed("x").isBusy());
}

}  // namespace
}  // namespace varnello
