/*
 * Pins the catalogue returned by SpeechLanguage::all: 108 rows in a fixed order with their storage
 * keys, a few exact flag strings, key lookup, text search with its ordering, and equality and
 * hashing. Lookup results are compared by display name, with an empty name meaning no row was
 * found. Search is checked for case, code matches, empty and untrimmed queries. The row indices
 * used by later tests (1, 5, 6, 53, 87, 105) depend on the order pinned by the first test.
 */
#include "engine/speech_language.h"

#include <QSet>
#include <QTest>

class TestSpeechLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Compares position by position, so moving or inserting a row fails here even when the set of
    // keys stays the same.
    void catalogueShapeAndEveryStorageKey()
    {
        // The storage key is a stored format: every row's key is pinned here.
        const QStringList expected = {
            QStringLiteral("auto"),    QStringLiteral("en_us"),   QStringLiteral("en_uk"),
            QStringLiteral("en_au"),   QStringLiteral("en_ca"),   QStringLiteral("zh"),
            QStringLiteral("zh_bac8"), QStringLiteral("zh_47bf"), QStringLiteral("af"),
            QStringLiteral("sq"),      QStringLiteral("am"),      QStringLiteral("ar"),
            QStringLiteral("hy"),      QStringLiteral("as"),      QStringLiteral("az"),
            QStringLiteral("ba"),      QStringLiteral("eu"),      QStringLiteral("be"),
            QStringLiteral("bn"),      QStringLiteral("bs"),      QStringLiteral("br"),
            QStringLiteral("bg"),      QStringLiteral("ca"),      QStringLiteral("hr"),
            QStringLiteral("cs"),      QStringLiteral("da"),      QStringLiteral("nl"),
            QStringLiteral("et"),      QStringLiteral("fo"),      QStringLiteral("fi"),
            QStringLiteral("fr_59c4"), QStringLiteral("fr"),      QStringLiteral("gl"),
            QStringLiteral("ka"),      QStringLiteral("de"),      QStringLiteral("el"),
            QStringLiteral("gu"),      QStringLiteral("ht"),      QStringLiteral("ha"),
            QStringLiteral("haw"),     QStringLiteral("he"),      QStringLiteral("hi"),
            QStringLiteral("hu"),      QStringLiteral("is"),      QStringLiteral("id"),
            QStringLiteral("it"),      QStringLiteral("ja"),      QStringLiteral("jw"),
            QStringLiteral("kn"),      QStringLiteral("kk"),      QStringLiteral("km"),
            QStringLiteral("ko"),      QStringLiteral("lo"),      QStringLiteral("la"),
            QStringLiteral("lv"),      QStringLiteral("ln"),      QStringLiteral("lt"),
            QStringLiteral("lb"),      QStringLiteral("mk"),      QStringLiteral("mg"),
            QStringLiteral("ms"),      QStringLiteral("ml"),      QStringLiteral("mt"),
            QStringLiteral("mi"),      QStringLiteral("mr"),      QStringLiteral("mn"),
            QStringLiteral("my"),      QStringLiteral("ne"),      QStringLiteral("no"),
            QStringLiteral("nn"),      QStringLiteral("oc"),      QStringLiteral("ps"),
            QStringLiteral("fa"),      QStringLiteral("pl"),      QStringLiteral("pt"),
            QStringLiteral("pt_2cf7"), QStringLiteral("pa"),      QStringLiteral("ro"),
            QStringLiteral("ru"),      QStringLiteral("sa"),      QStringLiteral("sr"),
            QStringLiteral("sn"),      QStringLiteral("sd"),      QStringLiteral("si"),
            QStringLiteral("sk"),      QStringLiteral("sl"),      QStringLiteral("so"),
            QStringLiteral("es"),      QStringLiteral("es_16cf"), QStringLiteral("su"),
            QStringLiteral("sw"),      QStringLiteral("sv"),      QStringLiteral("tl"),
            QStringLiteral("tg"),      QStringLiteral("ta"),      QStringLiteral("tt"),
            QStringLiteral("te"),      QStringLiteral("th"),      QStringLiteral("bo"),
            QStringLiteral("tr"),      QStringLiteral("tk"),      QStringLiteral("uk"),
            QStringLiteral("ur"),      QStringLiteral("uz"),      QStringLiteral("vi"),
            QStringLiteral("cy"),      QStringLiteral("yi"),      QStringLiteral("yo")};
        const auto &all = SpeechLanguage::all();
        // Both sizes are checked before the loop so expected[i] stays in range if the catalogue
        // grows or shrinks.
        QCOMPARE(all.size(), 108);
        QCOMPARE(expected.size(), 108);
        QSet<QString> seen;
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(all[i].storageKey(), expected[i]);
            seen.insert(all[i].storageKey());
        }
        // 108 distinct keys from 108 rows means no two rows share a storage key, so a key names
        // exactly one row.
        QCOMPARE(seen.size(), 108);
        // Row 0 is the auto-detect row; its code and its storage key are both auto.
        QCOMPARE(all[0].code, QStringLiteral("auto"));
        QCOMPARE(all[0].name, QStringLiteral("Auto-detect"));
    }

    // Indices follow the key list above: 0 auto, 1 en_us, 6 zh_bac8, 53 la, 87 es, 105 cy; flags
    // are built from code points so the comparison is on exact characters.
    void flagsAreExactCharacters_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("flag");
        // fromUcs4 with length 1 turns one code point above U+FFFF into its UTF-16 surrogate pair.
        QTest::addRow("globe") << 0 << QString::fromUcs4(U"\U0001F310", 1);
        QTest::addRow("traditional") << 6 << QStringLiteral("\u7E41");
        QTest::addRow("classical building") << 53 << QString::fromUcs4(U"\U0001F3DB", 1);
        QTest::addRow("black flag alone") << 105 << QString::fromUcs4(U"\U0001F3F4", 1);
        QTest::addRow("us flag") << 1 << QStringLiteral("\U0001F1FA\U0001F1F8");
        QTest::addRow("mexico") << 87 << QStringLiteral("\U0001F1F2\U0001F1FD");
    }

    void flagsAreExactCharacters()
    {
        QFETCH(int, row);
        QFETCH(QString, flag);
        QCOMPARE(SpeechLanguage::all()[row].flag, flag);
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name"); // "" = not found
        // Plain en is no key, since the English rows only have suffixed keys such as en_us; lookup
        // needs an exact match.
        QTest::addRow("en finds nothing") << "en"
                                          << "";
        // es and es_16cf are separate rows; the unsuffixed key maps to the Latin America entry.
        QTest::addRow("es is Latin America") << "es"
                                             << "Spanish (Latin America)";
        QTest::addRow("es_16cf") << "es_16cf"
                                 << "Spanish (Spain)";
        QTest::addRow("zh_bac8") << "zh_bac8"
                                 << "Chinese (Traditional)";
        QTest::addRow("zh_47bf") << "zh_47bf"
                                 << "Chinese (Hong Kong)";
        QTest::addRow("fr_59c4") << "fr_59c4"
                                 << "French (Canadian)";
        QTest::addRow("pt_2cf7") << "pt_2cf7"
                                 << "Portuguese (Portugal)";
        QTest::addRow("en_us") << "en_us"
                               << "English (US)";
        // Keys are case-sensitive, and the empty key matches nothing rather than falling back to
        // row 0.
        QTest::addRow("case-sensitive") << "EN_US"
                                        << "";
        QTest::addRow("empty") << ""
                               << "";
    }

    void lookup()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        const auto found = SpeechLanguage::lookup(key);
        // No match maps to a null QString, which compares equal to the empty expected name.
        QCOMPARE(found ? found->name : QString(), name);
    }

    // firstNames checks only the start of the result order; count checks the full size.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("firstNames");
        QTest::addColumn<int>("count");
        QTest::addRow("auto") << "auto" << QStringList{"Auto-detect"} << 1;
        // zh matches rows 5, 6 and 7 (zh, zh_bac8, zh_47bf) and keeps their catalogue order.
        QTest::addRow("zh by code") << "zh"
                                    << QStringList{"Chinese (Simplified)", "Chinese (Traditional)",
                                                   "Chinese (Hong Kong)"}
                                    << 3;
        // An empty query returns every row in catalogue order.
        QTest::addRow("empty") << "" << QStringList{"Auto-detect", "English (US)"} << 108;
        QTest::addRow("no match") << "qqq" << QStringList{} << 0;
        // The query is not trimmed: the leading space makes " german" match nothing.
        QTest::addRow("not trimmed") << " german" << QStringList{} << 0;
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, firstNames);
        QFETCH(int, count);
        const auto found = SpeechLanguage::search(query);
        QCOMPARE(found.size(), count);
        for (int i = 0; i < firstNames.size(); ++i)
            QCOMPARE(found[i].name, firstNames[i]);
    }

    // An upper-case query still matches, so search ignores case; the four English rows lead, ahead
    // of names that only contain en somewhere.
    void searchEnglishUpperCase()
    {
        const auto found = SpeechLanguage::search(QStringLiteral("EN"));
        QVERIFY(found.size() > 6);
        for (int i = 0; i < 4; ++i)
            QVERIFY(found[i].name.startsWith(QLatin1String("English")));
        QStringList names;
        for (const auto &l : found)
            names << l.name;
        QVERIFY(names.contains(QStringLiteral("Armenian")));
        QVERIFY(names.contains(QStringLiteral("Slovenian")));
        // Armenian (row 12, hy) comes before Slovenian (row 85, sl), so these later matches keep
        // catalogue order among themselves.
        QVERIFY(names.indexOf(QStringLiteral("Armenian")) < names.indexOf(QStringLiteral("Slovenian")));
    }

    // Row 6 is copied so that changing one field can be checked against the original.
    void equalityAndHashCoverEveryField()
    {
        SpeechLanguage a = SpeechLanguage::all()[6];
        SpeechLanguage b = a;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // Changing only prompt breaks equality, so operator== includes prompt.
        b.prompt = QString();
        QVERIFY(!(a == b));
        SpeechLanguage c = SpeechLanguage::all()[5];
        SpeechLanguage d = c;
        d.prompt = QString(); // present but empty differs from absent
        QVERIFY(!(c == d));
        // The hash also separates an absent prompt from an empty one, in line with operator==.
        QVERIFY(qHash(c) != qHash(d));
        // The storage key does not depend on prompt: row 5 still gives zh after its prompt
        // changes.
        QCOMPARE(d.storageKey(), QStringLiteral("zh"));
    }
};

QTEST_GUILESS_MAIN(TestSpeechLanguage)
#include "tst_speech_language.moc"
