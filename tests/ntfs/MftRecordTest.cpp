// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/MftRecord.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orva::ntfs
{
namespace
{
// Every built record is this size, which is two 512-byte sectors and so fits the update sequence
// count of 3 that the constructor writes; the tests hand this full size to the parser.
constexpr std::size_t kRecordSize = 1024;
// These are the namespace byte values written at offset 0x41 of a $FILE_NAME value.
// LongNameIsPreferredToTheDosName expects a name in namespace 2 to be reported only when the
// record holds no name in any other namespace.
constexpr std::uint8_t kPosix = 0, kWin32 = 1, kDos = 2, kWin32AndDos = 3;

// Copies the raw bytes of value into bytes at offset at, in host byte order. It does no range
// check, so the caller must keep at + sizeof value within bytes.size().
template <typename T> void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A FILE record as NTFS 3.1 lays it out, attributes appended one after another.
class RecordBuilder
{
public:
    // Only the header fields the parser reads are filled in; the rest of the 1024 bytes stays
    // zero. Attributes are appended from m_end, which starts at the first-attribute offset written
    // at 0x14, and Build adds the end marker and the bytes-in-use count.
    RecordBuilder() : m_bytes(kRecordSize, 0)
    {
        std::memcpy(m_bytes.data(), "FILE", 4);
        Put<std::uint16_t>(m_bytes, 0x04, 0x30); // update sequence array offset
        Put<std::uint16_t>(m_bytes, 0x06, 3);    // 1 + 2 sectors
        Put<std::uint16_t>(m_bytes, 0x10, 7);    // sequence number
        Put<std::uint16_t>(m_bytes, 0x14, 0x38); // first attribute
        Put<std::uint16_t>(m_bytes, 0x16, 0x01); // in use
        Put<std::uint32_t>(m_bytes, 0x1C, kRecordSize);
    }

    // Builds a $STANDARD_INFORMATION value (type 0x10) of size bytes, with the file attributes at
    // 0x20. The USN at 0x40 is written only when the value is long enough to hold it, so size 48
    // gives a value without a USN field.
    RecordBuilder& StandardInformation(std::uint32_t attributes, std::int64_t usn, std::size_t size = 72)
    {
        std::vector<std::uint8_t> value(size, 0);
        Put(value, 0x20, attributes);
        // The 8-byte USN fills 0x40..0x47, so a value needs at least 72 bytes to carry it.
        if (size >= 72)
            Put(value, 0x40, usn);
        return Resident(0x10, value);
    }

    // Lays out a $FILE_NAME value (type 0x30): the parent reference at 0, the name length in
    // UTF-16 units at 0x40, the namespace at 0x41 and the name from 0x42. For u"Report.txt" (10
    // units) the value is 0x42 + 20 = 86 bytes.
    RecordBuilder& FileName(std::uint64_t parent, std::uint8_t nameSpace, const std::u16string& name)
    {
        std::vector<std::uint8_t> value(0x42 + name.size() * 2, 0);
        Put(value, 0x00, parent);
        value[0x40] = static_cast<std::uint8_t>(name.size());
        value[0x41] = nameSpace;
        std::memcpy(value.data() + 0x42, name.data(), name.size() * 2);
        return Resident(0x30, value);
    }

    // Builds an $ATTRIBUTE_LIST of 32 zero bytes, whose entries cannot be walked.
    // KindFollowsTheHeader expects the parser to answer such a list with namesElsewhere, because
    // it cannot tell where the names are.
    RecordBuilder& AttributeList() { return Resident(0x20, std::vector<std::uint8_t>(32, 0)); }

    // A resident $ATTRIBUTE_LIST with one 0x20-byte entry per type given.
    RecordBuilder& AttributeList(const std::vector<std::uint32_t>& types)
    {
        // Each entry is 0x20 bytes: the type at +0, the entry length 0x20 at +4, and the name
        // offset 0x1A at +7, with the name length at +6 left zero. A walker that follows the
        // lengths therefore steps from one entry to the next.
        std::vector<std::uint8_t> value(types.size() * 0x20, 0);
        for (std::size_t i = 0; i < types.size(); ++i)
        {
            Put(value, i * 0x20, types[i]);
            Put<std::uint16_t>(value, i * 0x20 + 4, 0x20);
            value[i * 0x20 + 7] = 0x1A;
        }
        return Resident(0x20, value);
    }

    // Replaces the header flags word at 0x16, which the constructor sets to 0x01 (in use). The
    // tests pass 0x03 to get an in-use directory and 0 to get an unused record.
    RecordBuilder& Flags(std::uint16_t flags)
    {
        Put<std::uint16_t>(m_bytes, 0x16, flags);
        return *this;
    }

    // The record with its end marker and bytes-in-use.
    std::vector<std::uint8_t> Build() const
    {
        // Build works on a copy, so the builder can take more attributes and be built again. The
        // 4-byte end marker goes at m_end, and bytes-in-use counts 8 bytes for it. With SI(72) and
        // FN u"Report.txt", the attributes take 0x60 + 0x70, so m_end is 0x108 and bytes-in-use is
        // 0x110.
        std::vector<std::uint8_t> bytes = m_bytes;
        Put<std::uint32_t>(bytes, m_end, 0xFFFFFFFF);
        Put<std::uint32_t>(bytes, 0x18, static_cast<std::uint32_t>(m_end + 8));
        return bytes;
    }

    // Offset of the n-th attribute added.
    std::size_t AttributeAt(std::size_t n) const { return m_starts.at(n); }

private:
    // Appends a resident attribute header at m_end: the type, the total length rounded up to a
    // multiple of 8, the value length at 0x10 and the value offset 0x18 at 0x14, followed by the
    // value. The non-resident byte at 0x08 stays zero from the fill. Nothing checks the length
    // against kRecordSize, so callers must keep the attributes plus the 8-byte marker within 1024
    // bytes.
    RecordBuilder& Resident(std::uint32_t type, const std::vector<std::uint8_t>& value)
    {
        // The 24-byte header plus the value, rounded up to 8. FN u"a" has a value of 0x44 bytes,
        // so 24 + 68 = 92, and 92 + 7 = 99 masked down gives 96. A 72-byte SI value gives exactly
        // 96.
        const std::size_t length = (0x18 + value.size() + 7) & ~std::size_t{7};
        Put(m_bytes, m_end, type);
        Put<std::uint32_t>(m_bytes, m_end + 4, static_cast<std::uint32_t>(length));
        Put<std::uint32_t>(m_bytes, m_end + 0x10, static_cast<std::uint32_t>(value.size()));
        Put<std::uint16_t>(m_bytes, m_end + 0x14, 0x18);
        std::memcpy(m_bytes.data() + m_end + 0x18, value.data(), value.size());
        m_starts.push_back(m_end);
        m_end += length;
        return *this;
    }

    std::vector<std::uint8_t> m_bytes;
    // This is both where the next attribute goes and where Build writes the end marker. It starts
    // at 0x38, matching the first-attribute offset in the header.
    std::size_t m_end = 0x38;
    // Holds the header offsets in the order the attributes were added, for AttributeAt.
    std::vector<std::size_t> m_starts;
};

// Copies the chosen name out of the record. nameOffset is a byte offset into the record and
// nameLength counts UTF-16 units, which is why the copy uses nameLength * 2 bytes.
std::u16string NameOf(const std::vector<std::uint8_t>& record, const MftRecordInfo& info)
{
    std::u16string name(info.nameLength, u'\0');
    std::memcpy(name.data(), record.data() + info.nameOffset, info.nameLength * 2);
    return name;
}

TEST(MftRecordTest, BaseRecordGivesItsFields)
{
    // Flags 0x03 mark the record in use and a directory. The parent reference carries sequence 5
    // in its top 16 bits and record 5 in its low 48.
    const std::vector<std::uint8_t> record = RecordBuilder()
                                                 .Flags(0x03)
                                                 .StandardInformation(0x26, 0x1F0)
                                                 .FileName(0x0005000000000005, kWin32, u"Report.txt")
                                                 .Build();
    MftRecordInfo info;
    ASSERT_EQ(ParseMftRecord(record.data(), record.size(), &info), MftRecordKind::Base);
    // The value 7 comes from the header word at 0x10 that the constructor writes.
    EXPECT_EQ(info.sequence, 7);
    EXPECT_TRUE(info.directory);
    EXPECT_EQ(info.fileAttributes, 0x26u);
    EXPECT_EQ(info.usn, 0x1F0);
    EXPECT_EQ(info.parentFrn, 0x0005000000000005u);
    EXPECT_EQ(NameOf(record, info), u"Report.txt");
    EXPECT_FALSE(info.hasAttributeList);
}

TEST(MftRecordTest, ShortStandardInformationHasUsnZero)
{
    // A 48-byte $STANDARD_INFORMATION ends before the USN field, so the usn of 0x1F0 passed here
    // is never stored. The parser must report 0 for it while still reading the attributes at 0x20.
    const std::vector<std::uint8_t> record =
        RecordBuilder().StandardInformation(0x20, 0x1F0, 48).FileName(5, kPosix, u"a").Build();
    MftRecordInfo info;
    ASSERT_EQ(ParseMftRecord(record.data(), record.size(), &info), MftRecordKind::Base);
    EXPECT_EQ(info.usn, 0);
    EXPECT_EQ(info.fileAttributes, 0x20u);
}

TEST(MftRecordTest, LongNameIsPreferredToTheDosName)
{
    struct Case
    {
        std::vector<std::pair<std::uint8_t, std::u16string>> names;
        std::u16string chosen;
        bool dosOnly;
        std::vector<std::u16string> longNames; // every name but DOS-only ones (hard links)
    };
    // Each case lists its names in record order. A name wins by coming first among those not in
    // the DOS namespace, and POSIX and Win32 rank alike (see the "first"/"second" case). In the
    // mixed case, "one" wins, and longNames keeps "one", "two" and "THREE" while dropping only
    // "ONE~1".
    const Case cases[] = {
        {{{kDos, u"LONGNA~1.TXT"}, {kWin32, u"long name.txt"}}, u"long name.txt", false, {u"long name.txt"}},
        {{{kWin32, u"long name.txt"}, {kDos, u"LONGNA~1.TXT"}}, u"long name.txt", false, {u"long name.txt"}},
        {{{kDos, u"LONGNA~1.TXT"}, {kPosix, u"posix:name"}}, u"posix:name", false, {u"posix:name"}},
        {{{kWin32AndDos, u"SHORT.TXT"}}, u"SHORT.TXT", false, {u"SHORT.TXT"}},
        {{{kPosix, u"first"}, {kWin32, u"second"}}, u"first", false, {u"first", u"second"}},
        {{{kWin32, u"one"}, {kDos, u"ONE~1"}, {kPosix, u"two"}, {kWin32AndDos, u"THREE"}},
         u"one",
         false,
         {u"one", u"two", u"THREE"}},
        {{{kDos, u"ONLYDOS.TXT"}}, u"ONLYDOS.TXT", true, {}},
    };
    for (const Case& c : cases)
    {
        RecordBuilder builder;
        builder.StandardInformation(0x20, 0);
        for (const auto& [nameSpace, name] : c.names)
            builder.FileName(5, nameSpace, name);
        const std::vector<std::uint8_t> record = builder.Build();
        MftRecordInfo info;
        ASSERT_EQ(ParseMftRecord(record.data(), record.size(), &info), MftRecordKind::Base);
        EXPECT_EQ(NameOf(record, info), c.chosen);
        EXPECT_EQ(info.nameIsDosOnly, c.dosOnly);
        // longNameCount must equal the number of names ListLongNames returns, which is every name
        // except the DOS-only ones.
        EXPECT_EQ(info.longNameCount, c.longNames.size());
        std::vector<FileNameValue> values;
        // Each FileNameValue points into record, so the names are copied out below while record is
        // still alive.
        ListLongNames(record.data(), record.size(), &values);
        std::vector<std::u16string> longNames;
        for (const FileNameValue& value : values)
        {
            longNames.emplace_back(value.nameLength, u'\0');
            std::memcpy(longNames.back().data(), value.name, value.nameLength * 2);
        }
        EXPECT_EQ(longNames, c.longNames);
    }
}

TEST(MftRecordTest, KindFollowsTheHeader)
{
    MftRecordInfo info;
    // Flags 0 mark the record unused, even though it holds a well-formed $STANDARD_INFORMATION.
    const std::vector<std::uint8_t> unused = RecordBuilder().Flags(0).StandardInformation(0, 0).Build();
    EXPECT_EQ(ParseMftRecord(unused.data(), unused.size(), &info), MftRecordKind::Unused);

    std::vector<std::uint8_t> extension = RecordBuilder().FileName(5, kWin32, u"x").Build();
    // A nonzero base reference at 0x20 makes the record an extension. This holds even though it
    // has no $STANDARD_INFORMATION, which would make a base record Damaged.
    Put<std::uint64_t>(extension, 0x20, 0x0001000000000040); // base record 64
    EXPECT_EQ(ParseMftRecord(extension.data(), extension.size(), &info), MftRecordKind::Extension);

    const std::vector<std::uint8_t> listed =
        RecordBuilder().StandardInformation(0, 0).AttributeList().Build();
    ASSERT_EQ(ParseMftRecord(listed.data(), listed.size(), &info), MftRecordKind::Base);
    EXPECT_TRUE(info.hasAttributeList);
    EXPECT_FALSE(info.hasName);
    EXPECT_TRUE(info.namesElsewhere) << "a list that cannot be read may place names anywhere";

    // The list names one $FILE_NAME more than the record holds: a name lives elsewhere.
    for (const bool another : {false, true})
    {
        // The list names SI, FN and type 0x80, while the record holds one $FILE_NAME. With the
        // extra 0x30 entry the list counts two names against one present, so namesElsewhere must
        // turn true; without it the two counts agree and it stays false.
        std::vector<std::uint32_t> types{0x10, 0x30, 0x80};
        if (another)
            types.push_back(0x30);
        const std::vector<std::uint8_t> record =
            RecordBuilder().StandardInformation(0, 0).AttributeList(types).FileName(5, kWin32, u"a").Build();
        ASSERT_EQ(ParseMftRecord(record.data(), record.size(), &info), MftRecordKind::Base);
        EXPECT_EQ(info.namesElsewhere, another);
    }
}

TEST(MftRecordTest, RecordsThatDoNotHoldTogetherAreDamaged)
{
    RecordBuilder builder;
    builder.StandardInformation(0x20, 0).FileName(5, kWin32, u"name.txt");
    // Here si is 0x38 and fn is 0x98, because SI at its default 72 bytes takes 0x60. FN
    // u"name.txt" takes 0x70, so the end marker sits at 0x108.
    const std::size_t si = builder.AttributeAt(0);
    const std::size_t fn = builder.AttributeAt(1);
    const std::vector<std::uint8_t> good = builder.Build();
    using Damage = std::function<void(std::vector<std::uint8_t>&)>;
    // Each case breaks one rule the parser checks. For example, 0x1FE leaves no room for three
    // 2-byte entries inside the first 512 bytes, fn + 8 puts bytes-in-use before the marker at
    // 0x108, a name length of 200 needs 400 bytes past 0x42 in an 82-byte value, a value length of
    // 0x30 is shorter than the fixed 0x42 part, and retyping SI to 0x40 leaves no standard
    // information.
    const std::pair<const char*, Damage> cases[] = {
        {"magic BAAD", [](auto& r) { std::memcpy(r.data(), "BAAD", 4); }},
        {"odd update sequence offset", [](auto& r) { Put<std::uint16_t>(r, 0x04, 0x31); }},
        {"update sequence count not for 1024 bytes", [](auto& r) { Put<std::uint16_t>(r, 0x06, 9); }},
        {"update sequence array past the first sector", [](auto& r) { Put<std::uint16_t>(r, 0x04, 0x1FE); }},
        {"first attribute inside the header", [](auto& r) { Put<std::uint16_t>(r, 0x14, 0x10); }},
        {"bytes in use past the record", [](auto& r) { Put<std::uint32_t>(r, 0x18, 4096); }},
        {"bytes in use before the end marker",
         [fn](auto& r) { Put<std::uint32_t>(r, 0x18, static_cast<std::uint32_t>(fn + 8)); }},
        {"attribute length 0", [si](auto& r) { Put<std::uint32_t>(r, si + 4, 0); }},
        {"attribute length not a multiple of 8", [si](auto& r) { Put<std::uint32_t>(r, si + 4, 0x61); }},
        {"attribute length past the record", [fn](auto& r) { Put<std::uint32_t>(r, fn + 4, 0x7FFFFFF8); }},
        {"value offset past the attribute", [fn](auto& r) { Put<std::uint16_t>(r, fn + 0x14, 0x200); }},
        {"value length past the attribute", [fn](auto& r) { Put<std::uint32_t>(r, fn + 0x10, 0x1000); }},
        {"name length past the value", [fn](auto& r) { r[fn + 0x18 + 0x40] = 200; }},
        {"value too short for a file name", [fn](auto& r) { Put<std::uint32_t>(r, fn + 0x10, 0x30); }},
        {"non-resident standard information", [si](auto& r) { r[si + 8] = 1; }},
        {"no standard information", [si](auto& r) { Put<std::uint32_t>(r, si, 0x40); }},
    };
    for (const auto& [what, damage] : cases)
    {
        std::vector<std::uint8_t> record = good;
        damage(record);
        MftRecordInfo info;
        EXPECT_EQ(ParseMftRecord(record.data(), record.size(), &info), MftRecordKind::Damaged) << what;
        // Even a damaged record must not report a name, so callers cannot follow an offset out of
        // a record that was rejected.
        EXPECT_FALSE(info.hasName) << what;
    }
}

// Whatever one byte of a record says, a name handed out lies inside the record.
TEST(MftRecordTest, NoSingleByteDamageLeadsOutsideTheRecord)
{
    // The attributes end at 0x198 (SI at 0x38, the DOS name at 0x98, the long name at 0x108), so
    // the 0x200 bytes scanned below cover the header, all three attributes and the end marker.
    const std::vector<std::uint8_t> good = RecordBuilder()
                                               .StandardInformation(0x20, 9)
                                               .FileName(5, kDos, u"AB~1.TXT")
                                               .FileName(5, kWin32, u"a somewhat longer name.txt")
                                               .Build();
    int stillBase = 0;
    for (std::size_t at = 0; at < 0x200; ++at)
    {
        // Each byte is set to zero, a mid value and all ones. This hits lengths, offsets and
        // counts with both too-small and too-large values.
        for (const std::uint8_t value : {0x00, 0x7F, 0xFF})
        {
            std::vector<std::uint8_t> record = good;
            record[at] = value;
            MftRecordInfo info;
            if (ParseMftRecord(record.data(), record.size(), &info) != MftRecordKind::Base)
                continue;
            ++stillBase;
            if (info.hasName)
            {
                // The name's end is nameOffset bytes plus nameLength UTF-16 units of two bytes
                // each, and it must not pass the 1024-byte buffer.
                ASSERT_LE(info.nameOffset + info.nameLength * 2, record.size()) << "byte " << at;
            }
        }
    }
    // This counter keeps the test from passing merely because every variant was rejected, which
    // would leave the bounds check above unexercised.
    EXPECT_GT(stillBase, 0); // damage to names and times alone leaves a usable record
}
} // namespace
} // namespace orva::ntfs
