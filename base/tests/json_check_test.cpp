// Checking a record without building it, and reading only some of its fields, held against the full read.
#include "base/json/check.h"
#include "base/json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::json_check_test {

namespace json = halvet::json;

// "even" accepts only even numbers: a field read through a codec of its own.
struct EvenCodec {
    // The u32 codec runs first, so a negative, fractional or too large number fails there with the
    // u32 error. An odd number such as 3 leaves a remainder of 1 and goes on to fail_value, whose
    // result then becomes the codec's own.
    static bool read(json::ValueRef v, std::uint32_t& out) {
        if (!json::Codec<std::uint32_t>::read(v, out)) {
            return false;
        }
        return out % 2 == 0 || v.fail_value("an even number");
    }
    static void write(json::Writer& w, std::uint32_t value) { w.integer(value); }
};

struct Item {
    std::string name;
    std::uint32_t count = 0;
    std::uint32_t even = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

// Field order matters here because accept_array lets an Item be written as an array too: ["a",9,2]
// gives name "a", count 9 and even 2. Reordering the fields would change what such an array means.
constexpr auto json_description(json::For<Item>) {
    return json::record<Item>("Item", json::field("name", &Item::name),
                              json::field("count", &Item::count, json::optional),
                              json::field_with<EvenCodec>("even", &Item::even, json::optional))
        .accept_array(1);
}

struct Outer {
    std::string title;
    std::vector<Item> items;
    std::optional<std::string> note;
    // The default is not zero, so a field left alone can be told from one cleared to zero. The
    // comparison in the first test repeats this 7.
    std::uint32_t size = 7;
    friend bool operator==(const Outer&, const Outer&) = default;
};

constexpr auto json_description(json::For<Outer>) {
    return json::record<Outer>("Outer", json::field("title", &Outer::title), json::field("items", &Outer::items),
                               json::field("note", &Outer::note, json::optional),
                               json::field("size", &Outer::size, json::optional));
}

// What a caller sees: the error text, or "ok".
template <typename Walk>
std::string outcome(std::string_view text, Walk walk) {
    auto doc = json::Document::parse(text);
    if (!doc) {
        return doc.error();
    }
    // The walk returns just a bool, and the error text is taken from the document. A walk that
    // returns false without recording an error gets a text of its own, so it cannot pass for a
    // proper refusal.
    if (!walk(doc->root())) {
        return doc->failed() ? doc->error_text() : "refused without an error";
    }
    return "ok";
}

TEST(JsonCheck, RefusesWhatTheReadRefusesWithTheSameError) {
    // With title alone marked, the faults placed in items, note and size all sit in unmarked
    // fields, and read_fields must still refuse them.
    static constexpr auto kTitleOnly = json::field_mask<Outer>({"title"});
    const char* texts[] = {
        R"({"title":"t","items":[{"name":"a","count":2,"even":4},["b",3]],"note":null,"size":1})",
        R"({"later":[{"x":1}],"items":[],"title":"t"})",
        R"({"title":"t","items":[{"name":"a","count":-1}]})",
        R"({"title":"t","items":[{"name":"a","even":3}]})",
        R"({"title":"t","items":[["a",1,2,3]]})",
        R"({"title":"t","items":[[]]})",
        R"({"title":"t","items":["a"]})",
        R"({"title":"t","items":[{"count":1}]})",
        R"({"title":"t","items":{}})",
        R"({"items":[]})",
        R"({"title":5,"items":[]})",
        R"({"title":"t","items":[],"note":5})",
        R"({"title":"t","items":[],"size":1.5})",
        R"(["t",[]])",
    };
    // No expected text is written out: the full read decides the outcome for each input, and the
    // check and the partial read must match it word for word.
    for (const char* text : texts) {
        auto read = json::read<Outer>(text);
        const std::string expected = read ? "ok" : read.error();
        EXPECT_EQ(outcome(text, [](json::ValueRef v) { return json::check<Outer>(v); }), expected) << text;

        Outer some = json::initial_value<Outer>();
        EXPECT_EQ(outcome(text, [&](json::ValueRef v) { return json::read_fields(v, some, kTitleOnly); }), expected)
            << text;
        if (read) {
            EXPECT_EQ(some.title, read->title) << text;
            // The first text holds two items and a size of 1, yet some keeps an empty list and
            // size 7: unmarked fields are checked but not stored.
            EXPECT_EQ(some, (Outer{read->title, {}, std::nullopt, 7})) << "only the title is built: " << text;
        }
    }
}

TEST(JsonCheck, ReadsTheMarkedFieldsOfEitherForm) {
    // A name that matches no field of Item is accepted in a mask and changes nothing in the
    // results below.
    static constexpr auto kShown = json::field_mask<Item>({"name", "even", "no such field"});
    for (const char* text : {R"({"even":2,"count":9,"name":"a"})", R"(["a",9,2])"}) {
        auto doc = json::Document::parse(text);
        ASSERT_TRUE(doc) << doc.error();
        Item item;
        ASSERT_TRUE(json::read_fields(doc->root(), item, kShown)) << doc->error_text();
        EXPECT_EQ(item, (Item{"a", 0, 2})) << text;
        Item again;
        ASSERT_TRUE(json::read_checked_fields(doc->root(), again, kShown)) << doc->error_text();
        EXPECT_EQ(again, item) << text;
    }
    // A value already checked is not checked again: an unmarked field is skipped whatever it holds.
    for (const char* text : {R"({"even":2,"count":-1,"name":"a"})", R"(["a",-1,2])"}) {
        auto doc = json::Document::parse(text);
        ASSERT_TRUE(doc) << doc.error();
        Item item;
        EXPECT_FALSE(json::read_fields(doc->root(), item, kShown)) << text;
        // The refused read above may have stored something before it stopped, so the next one
        // starts again from the defaults.
        item = Item{};
        ASSERT_TRUE(json::read_checked_fields(doc->root(), item, kShown)) << text;
        EXPECT_EQ(item, (Item{"a", 0, 2})) << text;
    }
}

}  // namespace halvet::json_check_test
