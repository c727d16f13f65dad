// Avatar packages through the real program's headless runner, with a
// temporary data folder.

#include "core/app_info.hpp"
#include "fixtures/config/zip_builder.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace mirevan;
using mirevan::test::run_headless;
using mirevan::test::TempDir;

// Uploads a package, repeats the upload and then asks for the list, in three runs of the program
// that share one temporary home. A later run can know about the avatar only from what an earlier
// one left on disk. The order matters: the second upload is refused because the first installed
// the id, and the listing must then show a single entry.
TEST(AvatarsHeadless, a_good_package_installs_and_the_same_id_is_refused_the_second_time)
{
    TempDir home;
    auto package = mirevan::config_test::ZipBuilder()
                       .file("pet.json", R"({"id": "neko", "displayName": "Neko", "spritesheetPath": "art/sheet.webp"})")
                       .file("art/sheet.webp", mirevan::config_test::fake_webp())
                       .build();
    Json args = Json::object();
    args["originalName"] = "neko.zip";
    args["bytes"] = package;

    auto first = run_headless(home.path(), "upload_avatar", dump_json(args));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    auto info = first.result();
    EXPECT_EQ(info["id"], "neko");
    EXPECT_EQ(info["name"], "Neko");
    auto sheet = home.path() / std::string(bundle_identifier) / "avatars" / "neko" / "spritesheet.webp";
    EXPECT_EQ(info["path"], sheet.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(sheet));
    EXPECT_TRUE(first.events().empty());

    // The arguments and the home are unchanged, so only the id, now taken, can make this run fail.
    // A refusal ends with exit code 1 and its message in err.
    auto second = run_headless(home.path(), "upload_avatar", dump_json(args));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("已经存在 id 为 neko 的形象，请换一个唯一 id"), std::string::npos) << second.err;

    auto listed = run_headless(home.path(), "list_avatars");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    ASSERT_EQ(listed.result().size(), 1u);
    EXPECT_EQ(listed.result()[0]["id"], "neko");
}
