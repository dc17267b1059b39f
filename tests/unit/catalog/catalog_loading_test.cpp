/*
 * Pins down how catalogue replies are read, from single items up to whole lists and app records.
 * The helpers for id, title and activity are checked by tables on JSON values alone. The loaders
 * run through the loopback service: main.php supplies the list, and info.php supplies records that
 * fill gaps in it or hold an app's versions. Results are compared as dumped JSON, whose members
 * come out sorted by name, so expected texts list them alphabetically or are parsed and dumped
 * first.
 */
#include "catalog/catalog_loading.h"

#include "catalog_world.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using nlohmann::json;
using testing::CatalogWorld;
using testing::ServiceReply;
using testing::ServiceRequest;

TEST(CatalogItemId, Table)
{
    struct Case { const char* name; json item; std::optional<std::string> want; };
    // An empty text is an id and differs from having none, and text is not trimmed. Numbers count
    // if they are whole and not negative. The large one is 2^64 - 1, which neither a signed 64-bit
    // integer nor a double holds exactly. Both 7 and -1 are stored as signed integers here, so the
    // value has to be looked at, not just the stored type.
    const Case cases[] = {
        {"text unchanged", {{"id", " a "}}, " a "},
        {"empty text", {{"id", ""}}, ""},
        {"number", {{"id", 7}}, "7"},
        {"large unsigned", {{"id", 18446744073709551615ull}}, "18446744073709551615"},
        {"negative", {{"id", -1}}, std::nullopt},
        {"fraction", {{"id", 1.5}}, std::nullopt},
        {"null", {{"id", nullptr}}, std::nullopt},
        {"flag", {{"id", true}}, std::nullopt},
        {"missing", json::object(), std::nullopt},
        {"not an object", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catalog_item_id(c.item), c.want);
    }
}

TEST(CatalogAppTitle, Table)
{
    struct Case { const char* name; json value; std::string want; };
    // The presence of title decides, not its usefulness: with title 5 the name "N" is ignored and
    // the default is used, and an empty title stays empty. The name is read if there is no title
    // at all.
    const Case cases[] = {
        {"title", {{"title", "T"}, {"name", "N"}}, "T"},
        {"empty title", {{"title", ""}}, ""},
        {"title not a text does not fall back", {{"title", 5}, {"name", "N"}}, "Приложение"},
        {"name", {{"name", "N"}}, "N"},
        {"name not a text", {{"name", nullptr}}, "Приложение"},
        {"neither", json::object(), "Приложение"},
        {"not an object", "text", "Приложение"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catalog_app_title(c.value), c.want);
    }
}

TEST(IsActiveCatalogItem, Table)
{
    struct Case { const char* name; json item; bool want; };
    // The id must be present but may be null; such an item is kept here and left to the caller to
    // deal with. For the activity member null means active, while an empty text means inactive.
    // The fraction 0.5 is inactive although it is not zero, so a plain nonzero test would be
    // wrong.
    const Case cases[] = {
        {"no activity member", {{"id", 7}}, true},
        {"id null still counts", {{"id", nullptr}}, true},
        {"no id", {{"active", true}}, false},
        {"not an object", json::array({1}), false},
        {"Yes", {{"id", "a"}, {"active", "Yes"}}, true},
        {"1 text", {{"id", "a"}, {"active", "1"}}, true},
        {"available", {{"id", "a"}, {"active", "available"}}, true},
        {"1", {{"id", "a"}, {"active", 1}}, true},
        {"null keeps", {{"id", "a"}, {"active", nullptr}}, true},
        {"no", {{"id", "a"}, {"active", "no"}}, false},
        {"0", {{"id", "a"}, {"active", 0}}, false},
        {"0.5", {{"id", "a"}, {"active", 0.5}}, false},
        {"empty text", {{"id", "a"}, {"active", ""}}, false},
        {"active wins over is_active", {{"id", "a"}, {"active", false}, {"is_active", true}}, false},
        {"is_active read when active is missing", {{"id", "a"}, {"is_active", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_active_catalog_item(c.item), c.want);
    }
}

// Folds both outcomes into one string so that a table can hold either. A loaded list starts with
// "[", which keeps it apart from the error texts.
std::string load_text(CatalogWorld& world)
{
    auto items = world.await(load_catalog_apps(world.services));
    return items.ok() ? json(*items).dump() : items.error_text();
}

TEST(LoadCatalogApps, ListChoice)
{
    struct Case { const char* name; std::string reply; std::string want; };
    // A present apps member is taken whatever it holds: null there is an error even though data
    // has a valid list, and a bad data member beside a good apps does no harm. A list whose items
    // are all dropped is a success with "[]", not a failure.
    const Case cases[] = {
        {"bare list", R"([{"id":"a","version":"1","min_ios":"1"}])", R"([{"id":"a","min_ios":"1","version":"1"}])"},
        {"apps", R"({"apps":[{"id":"a","version":"1","min_ios":"1"}],"data":5})", R"([{"id":"a","min_ios":"1","version":"1"}])"},
        {"data", R"({"data":[{"id":"b","version":"1","min_ios":"1"}]})", R"([{"id":"b","min_ios":"1","version":"1"}])"},
        {"apps null is taken", R"({"apps":null,"data":[]})", "main.php не вернул список приложений"},
        {"neither member", R"({"items":[]})", "main.php не вернул список приложений"},
        {"text", R"("x")", "main.php не вернул список приложений"},
        {"number", "5", "main.php не вернул список приложений"},
        {"null", "null", "main.php не вернул список приложений"},
        {"non-objects and id-less items dropped", R"([1,"x",{"title":"no id"},{"id":7}])", R"([{"id":7}])"},
        {"inactive dropped", R"([{"id":"a","active":"no","version":"1","min_ios":"1"}])", "[]"},
    };
    // Shared by all cases on purpose: the check after the loop then covers the info.php requests
    // of the whole table.
    CatalogWorld world;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.service().reply_json("main.php", c.reply);
        EXPECT_EQ(load_text(world), c.want);
    }
    // Items with a number id or both members ask for no record.
    EXPECT_TRUE(world.service().requests_to("info.php").empty());
}

TEST(LoadCatalogApps, FillIn)
{
    CatalogWorld world;
    // Blank text counts as missing, and so does a version that is a number, as in "after-broken".
    // Members that already hold text are kept: "both-blank" keeps its min_ios 16 and "min-only"
    // its version 2.0, though its record says 8.
    world.service().reply_json("main.php", R"([
        {"id":"blank", "version":"  "},
        {"id":"both-blank", "version":" ", "min_ios":"16"},
        {"id":"min-only", "version":"2.0"},
        {"id":"broken"},
        {"id":"after-broken", "version":1, "min_ios":""},
        {"id":7},
        {"id":null}
    ])");
    // The two members come from different places. For "blank" the version is the record's own 3.1,
    // not the entry's 9, while min_ios is the entry's 15.0, not the record's 99. For "both-blank"
    // the record's version is blank, so the entry marked is_latest gives 4.0, although another
    // entry stands first. Without a mark the first entry serves, as in "min-only".
    world.service().on("info.php", [](const ServiceRequest& request) {
        const std::string& id = request.query.at("id");
        if (id == "blank")
            return ServiceReply{.body = R"({"data":{"version":" 3.1 ","min_ios":"99",
                "versions":[{"version":"9","min_ios":" 15.0 "}]}})"};
        if (id == "both-blank")
            return ServiceReply{.body = R"({"version":" ","versions":[{"version":"1.0"},{"is_latest":1,"version":" 4.0 "}]})"};
        if (id == "min-only")
            return ServiceReply{.body = R"({"version":"8","versions":[{"min_ios":"17.1"}]})"};
        // A failed record leaves its item as it was and does not stop the list: "after-broken" is
        // still filled in.
        if (id == "broken")
            return ServiceReply{.status = 500, .body = "{}"};
        return ServiceReply{.body = R"({"version":"5","versions":[{"min_ios":"12"}]})"};
    });
    // Parsing and dumping brings the members into the same sorted order as the result. The order
    // of the items themselves is kept and is part of the check.
    EXPECT_EQ(load_text(world), json::parse(R"([
        {"id":"blank", "version":"3.1", "min_ios":"15.0"},
        {"id":"both-blank", "version":"4.0", "min_ios":"16"},
        {"id":"min-only", "version":"2.0", "min_ios":"17.1"},
        {"id":"broken"},
        {"id":"after-broken", "version":"5", "min_ios":"12"},
        {"id":7},
        {"id":null}
    ])").dump());
    std::vector<std::string> asked;
    for (const auto& request : world.service().requests_to("info.php"))
        asked.push_back(request.query.at("id"));
    // The exact list shows one request per incomplete item, in catalogue order, with none for the
    // ids 7 and null.
    EXPECT_EQ(asked, (std::vector<std::string>{"blank", "both-blank", "min-only", "broken", "after-broken"}));
}

TEST(LoadCatalogVersions, RecordShapes)
{
    struct Case { const char* name; std::string reply; std::string want; };
    // Where data is present it is the record, even as null, so the versions beside it are not
    // used. A missing, empty or wrongly typed versions member ends in the same message, so callers
    // get at least one version on success.
    const Case cases[] = {
        {"data member", R"({"data":{"versions":[{"version":"1"}]}})", R"(1 {"versions":[{"version":"1"}]})"},
        {"record itself", R"({"versions":[{"version":"1"}],"title":"T"})", R"(1 {"title":"T","versions":[{"version":"1"}]})"},
        {"data null", R"({"data":null,"versions":[{"version":"1"}]})", "В каталоге нет версий для установки"},
        {"no versions", R"({"title":"T"})", "В каталоге нет версий для установки"},
        {"empty versions", R"({"versions":[]})", "В каталоге нет версий для установки"},
        {"versions not a list", R"({"versions":{"a":1}})", "В каталоге нет версий для установки"},
    };
    CatalogWorld world;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.service().reply_json("info.php", c.reply);
        auto loaded = world.await(load_catalog_versions(world.services, "x"));
        // Joins the count and the record, which shows that the versions were taken out and that
        // the record returned is the inner one, without the data wrapper.
        std::string got = loaded.ok() ? std::to_string(loaded->versions.size()) + " " + loaded->record.dump()
                                      : loaded.error_text();
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace dravin
