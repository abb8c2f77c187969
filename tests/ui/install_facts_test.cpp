/*
 * Checks how an installation's id, its new flag and its source are made, kept in the preferences
 * and reported to the core. Fakes stand on both sides, so a test can compare the loaded object,
 * the stored values and what the core was told. Order matters here: facts that could not be stored
 * are never reported, and noteApprovedSession(), which takes no argument, acts on whatever facts
 * are loaded at that moment.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "fake_services_core.h"
#include "fakes.h"
#include "install_facts.h"

namespace nivor::ui {
namespace {

using testing::FakePreferences;
using testing::FakeServicesCore;

TEST(InstallFacts, FirstStartMakesTheFactsAndTellsTheCore) {
  FakePreferences preferences;
  FakeServicesCore core;
  auto loaded = InstallFacts::load(preferences, core);
  ASSERT_TRUE(loaded) << loaded.error().toStdString();
  const InstallFacts& facts = **loaded;

  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(facts.id()).hasMatch()) << facts.id().toStdString();
  EXPECT_EQ(preferences.values.value(QStringLiteral("install_id")), facts.id());
  EXPECT_EQ(preferences.values.value(QStringLiteral("install_new")), QVariant(true));
  EXPECT_EQ(preferences.values.value(QStringLiteral("install_source")), QVariant(QString()));
  EXPECT_TRUE(facts.isNew());
  EXPECT_EQ(facts.source(), QString());
  ASSERT_EQ(core.facts.size(), 1u);
  EXPECT_EQ(core.facts[0].id, facts.id());
  EXPECT_TRUE(core.facts[0].is_new);
  EXPECT_EQ(core.facts[0].source, QString());
  EXPECT_EQ(InstallFacts::current(), loaded->get());

  // A later start keeps the id; a settings file gives booleans back as text.
  preferences.values.insert(QStringLiteral("install_new"), QStringLiteral("true"));
  // The first object is still alive during this second load; current() must move on to the newer
  // one.
  auto again = InstallFacts::load(preferences, core);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id(), facts.id());
  EXPECT_TRUE((*again)->isNew());
  ASSERT_EQ(core.facts.size(), 2u);
  EXPECT_EQ(InstallFacts::current(), again->get());
}

TEST(InstallFacts, OnlyTheFirstApprovedShareEndsTheNewInstall) {
  FakePreferences preferences;
  FakeServicesCore core;
  noteApprovedSession();  // nothing loaded yet: nothing to do
  auto loaded = InstallFacts::load(preferences, core);
  ASSERT_TRUE(loaded);

  noteApprovedSession();
  EXPECT_EQ(preferences.values.value(QStringLiteral("install_new")), QVariant(false));
  EXPECT_FALSE((*loaded)->isNew());
  // One report came from the load and one from the approval.
  ASSERT_EQ(core.facts.size(), 2u);
  EXPECT_FALSE(core.facts[1].is_new);
  EXPECT_EQ(core.facts[1].id, (*loaded)->id());

  // The flag is already false, so a repeated approval reports nothing and the count stays at 2.
  noteApprovedSession();
  EXPECT_EQ(core.facts.size(), 2u);

  // Destroying the facts must clear current(), or a later approval would reach a dead object.
  loaded->reset();
  EXPECT_EQ(InstallFacts::current(), nullptr);
}

TEST(InstallFacts, ARefusedWriteStopsTheLoad) {
  FakePreferences preferences;
  preferences.fail_writes = true;
  FakeServicesCore core;
  auto loaded = InstallFacts::load(preferences, core);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), QString::fromLatin1(kInstallFactsNotStored));
  EXPECT_TRUE(core.facts.empty());

  // An existing install whose flag cannot be cleared stays new and tells
  // the core nothing new.
  preferences.fail_writes = false;
  auto facts = InstallFacts::load(preferences, core);
  ASSERT_TRUE(facts);
  preferences.fail_writes = true;
  EXPECT_FALSE((*facts)->approvedSession());
  EXPECT_TRUE((*facts)->isNew());
  // The single report is the one from the successful load.
  EXPECT_EQ(core.facts.size(), 1u);
}

}  // namespace
}  // namespace nivor::ui
