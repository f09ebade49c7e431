/*
 * Exercises the value tree that the JSON code builds on: scalars, strings, binary buffers,
 * dictionaries and lists, made by hand rather than parsed. Accessors answer with a bool and write
 * through a pointer, so the checks pair the two. Containers take over the raw pointers given to
 * them, while values handed out by the factories, DeepCopy or Remove belong to the caller, which
 * is why they go into unique_ptr. Dotted keys are walked as nested dictionaries unless a
 * WithoutPathExpansion call takes them literally.
 */
#include "json/base/BinaryValue.h"
#include "json/base/DictionaryValue.h"
#include "json/base/FundamentalValue.h"
#include "json/base/ListValue.h"
#include "json/base/StringValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace base;

namespace {

TEST(ValueTest, AccessorsAnswerForTheirKindsOnly)
{
    std::unique_ptr<Value> integer(Value::CreateIntegerValue(1));
    std::unique_ptr<Value> real(Value::CreateDoubleValue(1.0));
    std::unique_ptr<Value> text(Value::CreateStringValue(std::string("\xc3\xa9")));
    std::unique_ptr<Value> null(Value::CreateNullValue());

    double d = 0;
    // Conversion goes one way: the integer 1 answers as 1.0, but the double 1.0 is refused as an
    // integer although it has no fraction.
    EXPECT_TRUE(integer->GetAsDouble(&d));
    EXPECT_EQ(d, 1.0);
    int i = 7;
    EXPECT_FALSE(real->GetAsInteger(&i));
    EXPECT_EQ(i, 7) << "out-parameters are written only on success";
    EXPECT_FALSE(integer->GetAsBoolean(nullptr));
    // A null out-parameter makes an accessor a pure test of kind; the later cast to std::string*
    // is needed to pick one of the GetAsString overloads.
    EXPECT_TRUE(integer->GetAsInteger(nullptr));
    string16 utf16;
    EXPECT_TRUE(text->GetAsString(&utf16));
    EXPECT_EQ(utf16, u"\u00e9");
    EXPECT_FALSE(null->GetAsString(static_cast<std::string*>(nullptr)));
    EXPECT_TRUE(std::unique_ptr<Value>(Value::CreateStringValue(u"\u00e9"))->Equals(text.get()));

    ListValue list;
    ListValue* asList = nullptr;
    EXPECT_TRUE(list.GetAsList(&asList));
    EXPECT_EQ(asList, &list);
    EXPECT_FALSE(text->GetAsList(&asList));
}

TEST(ValueTest, Equality)
{
    std::unique_ptr<Value> one(Value::CreateIntegerValue(1));
    std::unique_ptr<Value> oneDouble(Value::CreateDoubleValue(1.0));
    std::unique_ptr<Value> nan(Value::CreateDoubleValue(std::nan("")));
    std::unique_ptr<Value> null(Value::CreateNullValue());
    EXPECT_FALSE(one->Equals(oneDouble.get()));
    // NaN differs from itself even when both sides are one object, so Equals may not take equal
    // pointers as a shortcut.
    EXPECT_FALSE(nan->Equals(nan.get()));
    EXPECT_TRUE(Value::Equals(nullptr, nullptr));
    EXPECT_FALSE(Value::Equals(one.get(), nullptr));
    EXPECT_TRUE(null->Equals(std::unique_ptr<Value>(Value::CreateNullValue()).get()));
    EXPECT_FALSE(null->Equals(one.get()));

    DictionaryValue a;
    a.SetInteger("x.y", 1);
    a.Set("l", new ListValue);
    std::unique_ptr<Value> b(a.DeepCopy());
    EXPECT_TRUE(a.Equals(b.get()));
    // Had the copy shared the nested x, this write would change both sides and they would still be
    // equal. Going from 1 to 1.0 is enough of a difference, since kinds count.
    static_cast<DictionaryValue*>(b.get())->SetDouble("x.y", 1.0);
    EXPECT_FALSE(a.Equals(b.get()));

    char bytes[] = {1, 2, 3};
    std::unique_ptr<BinaryValue> binary(BinaryValue::CreateWithCopiedBuffer(bytes, 3));
    std::unique_ptr<Value> binaryCopy(binary->DeepCopy());
    EXPECT_TRUE(binary->Equals(binaryCopy.get()));
    EXPECT_EQ(BinaryValue::CreateWithCopiedBuffer(nullptr, 3), nullptr);
    EXPECT_EQ(Value::CreateBinaryValue(nullptr, 3), nullptr);
    std::unique_ptr<BinaryValue> owned(BinaryValue::Create(new char[2]{'a', 'b'}, 2));
    EXPECT_EQ(owned->GetSize(), 2u);
}

TEST(DictionaryValueTest, PathsCreateAndFindNestedDictionaries)
{
    DictionaryValue d;
    d.SetString("a", std::string("text"));
    d.SetInteger("a.b.c", 3); // the string under a gives way to a dictionary
    int c = 0;
    EXPECT_TRUE(d.GetInteger("a.b.c", &c));
    EXPECT_EQ(c, 3);
    DictionaryValue* a = nullptr;
    ASSERT_TRUE(d.GetDictionary("a", &a));
    EXPECT_TRUE(a->HasKey("b"));

    d.SetWithoutPathExpansion("x.y", Value::CreateBooleanValue(true));
    // Get looks for y inside a dictionary x, which does not exist; the stored key contains the dot
    // itself.
    EXPECT_FALSE(d.Get("x.y", nullptr));
    EXPECT_TRUE(d.GetWithoutPathExpansion("x.y", nullptr));

    d.Set("l", new ListValue);
    EXPECT_FALSE(d.Get("l.b", nullptr)) << "a list is not walked";
    EXPECT_FALSE(d.GetDictionary("l", nullptr));
    EXPECT_TRUE(d.GetList("l", nullptr));

    d.SetString("ascii", std::string("plain"));
    d.SetString("utf8", std::string("\xc3\xa9"));
    std::string out = "unchanged";
    EXPECT_TRUE(d.GetStringASCII("ascii", &out));
    EXPECT_EQ(out, "plain");
    EXPECT_FALSE(d.GetStringASCII("utf8", &out));
    EXPECT_EQ(out, "plain");

    // Keys iterate in byte order: upper case before lower case, prefixes first, UTF-8 last.
    DictionaryValue order;
    // Bytes compare unsigned: B is 0x42, a is 0x61 and the first byte of the accented letter is
    // 0xC3. A signed comparison would put that one ahead of the letters. The empty string is a
    // legal key.
    for (const char* key : {"b", "\xc3\xa9", "a", "B", "ab", ""})
        order.SetWithoutPathExpansion(key, Value::CreateNullValue());
    std::string keys;
    for (const auto& entry : order)
        keys += "[" + entry.first + "]";
    EXPECT_EQ(keys, "[][B][a][ab][b][\xc3\xa9]");
}

TEST(DictionaryValueTest, RemoveMergeAndCopyWithoutEmptyChildren)
{
    DictionaryValue d;
    d.SetInteger("a.b.c", 1);
    d.SetInteger("a.b.d", 2);
    d.SetInteger("top", 3);
    Value* removed = nullptr;
    EXPECT_TRUE(d.Remove("a.b.c", &removed));
    std::unique_ptr<Value> keep(removed);
    EXPECT_TRUE(keep->GetAsInteger(nullptr));
    EXPECT_FALSE(d.Remove("a.b.c", nullptr));
    EXPECT_FALSE(d.Remove("top.x", nullptr));
    EXPECT_TRUE(d.Remove("top", nullptr));
    EXPECT_FALSE(d.HasKey("top"));

    DictionaryValue other;
    other.SetInteger("a.b.e", 5);
    other.SetInteger("a.f", 6);
    other.SetString("a.b.d", std::string("replaced"));
    d.MergeDictionary(&other);
    std::string text;
    EXPECT_TRUE(d.GetString("a.b.d", &text));
    EXPECT_EQ(text, "replaced");
    EXPECT_TRUE(d.GetInteger("a.b.e", nullptr));
    EXPECT_TRUE(d.GetInteger("a.f", nullptr));
    other.SetInteger("a.f", 60);
    int f = 0;
    d.GetInteger("a.f", &f);
    EXPECT_EQ(f, 6) << "merged values are copies";

    DictionaryValue sparse;
    sparse.Set("emptyDict", new DictionaryValue);
    // Emptiness is judged from the inside out: dropping the inner list leaves this one empty, so
    // it goes too. A null value is no container and stays.
    auto* nested = new ListValue;
    nested->Append(new ListValue);
    sparse.Set("listOfEmpty", nested);
    sparse.Set("null", Value::CreateNullValue());
    sparse.SetInteger("one", 1);
    std::unique_ptr<DictionaryValue> reduced(sparse.DeepCopyWithoutEmptyChildren());
    std::string keys;
    for (const auto& entry : *reduced)
        keys += entry.first + ",";
    EXPECT_EQ(keys, "null,one,");
    DictionaryValue allEmpty;
    allEmpty.Set("x", new DictionaryValue);
    std::unique_ptr<DictionaryValue> none(allEmpty.DeepCopyWithoutEmptyChildren());
    EXPECT_TRUE(none->empty());
}

TEST(ListValueTest, IndexedOperations)
{
    ListValue list;
    // Setting past the end grows the list to 6 items, with null values filling indexes 0 to 4.
    EXPECT_TRUE(list.Set(5, Value::CreateIntegerValue(9)));
    ASSERT_EQ(list.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        Value* item = nullptr;
        ASSERT_TRUE(list.Get(i, &item));
        EXPECT_TRUE(item->IsType(Value::TypeNull));
    }
    EXPECT_FALSE(list.Set(0, nullptr));
    EXPECT_FALSE(list.Get(6, nullptr));

    std::unique_ptr<Value> stray(Value::CreateIntegerValue(1));
    // With 6 items, index 6 still works as an append, while 8 would leave a gap. Passing get()
    // here and release() on the accepted call gives the value one owner throughout.
    EXPECT_FALSE(list.Insert(8, stray.get())) << "the value stays with the caller";
    EXPECT_TRUE(list.Insert(6, stray.release()));
    EXPECT_EQ(list.size(), 7u);
    EXPECT_TRUE(list.Insert(0, Value::CreateStringValue(std::string("first"))));
    std::string first;
    EXPECT_TRUE(list.GetString(0, &first));
    EXPECT_EQ(first, "first");

    EXPECT_FALSE(list.AppendIfNotPresent(Value::CreateIntegerValue(9)));
    EXPECT_TRUE(list.AppendIfNotPresent(Value::CreateDoubleValue(9.0)));

    const std::unique_ptr<Value> nine(Value::CreateIntegerValue(9));
    // The 9 was set at index 5 and moved to 6 by the insertion at 0. The second call finds
    // nothing, since the remaining 9.0 is a double.
    EXPECT_EQ(list.Remove(*nine), 6);
    EXPECT_EQ(list.Remove(*nine), -1);
    Value* taken = nullptr;
    EXPECT_TRUE(list.Remove(0, &taken));
    delete taken;
    EXPECT_FALSE(list.Remove(100, nullptr));
    list.Clear();
    EXPECT_TRUE(list.empty());
}

} // namespace
