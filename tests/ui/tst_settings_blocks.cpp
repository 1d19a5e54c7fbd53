// The blocks several windows build on, on the headless desktop: the language
// picker and its popover (inside the window below or above the control, or a
// popup window of its own), the settings sections and rows, and the hotkey
// picker with its note on a key the keyboard cannot press.
#include "engine/app_settings.h"
#include "engine/speech_language.h"
#include "tests/support/provided_hotkey_manager.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "tests/support/x_pointer.h"

#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

// A picker at (x, y) of a window of the given size; the window stores picks in `key`.
QByteArray languagePickerIn(QSize window, QPointF at, const QString &key)
{
    // The QML text is filled by the .arg chain, and each QString::arg call replaces the
    // lowest-numbered marker still present. So the calls give width to %1, height to %2, x to %3,
    // y to %4 and the key to %5. For example, ({400, 700}, {20, 20}, "auto") gives a 400×700 root
    // with the picker at 20,20 that starts on "auto". The key goes between quotes as it stands, so
    // callers pass plain storage keys. The root's picks counter lets a test check that one click
    // made exactly one pick.
    return QStringLiteral("import QtQuick\nimport Velmora\nItem {\n"
                          "  width: %1; height: %2\n"
                          "  property string key: \"%5\"\n"
                          "  property int picks: 0\n"
                          "  LanguageComboBox {\n"
                          "    x: %3; y: %4; width: 240\n"
                          "    selectedCode: parent.key\n"
                          "    onPicked: k => { parent.key = k; parent.picks++ }\n"
                          "  }\n"
                          "}\n")
        .arg(window.width())
        .arg(window.height())
        .arg(at.x())
        .arg(at.y())
        .arg(key)
        .toUtf8();
}

// A hotkey picker at (x, y) of a window of the given size; picks are stored in `key`.
QByteArray hotkeyPickerIn(QSize window, QPointF at, const QString &key)
{
    // Built with the same lowest-marker .arg order as the language picker. No width is given, so
    // the button keeps its own width, which other tests expect to be 150. Picks write the raw
    // hotkey value into the root's key and count up picks.
    return QStringLiteral("import QtQuick\nimport Velmora\nItem {\n"
                          "  width: %1; height: %2\n"
                          "  property string key: \"%5\"\n"
                          "  property int picks: 0\n"
                          "  HotkeyPicker {\n"
                          "    x: %3; y: %4\n"
                          "    selection: parent.key\n"
                          "    onPicked: raw => { parent.key = raw; parent.picks++ }\n"
                          "  }\n"
                          "}\n")
        .arg(window.width())
        .arg(window.height())
        .arg(at.x())
        .arg(at.y())
        .arg(key)
        .toUtf8();
}

// Keeps the catalogue's order, so the result can be compared entry for entry with the keys of the
// rows the list shows.
QStringList storageKeys(const QList<SpeechLanguage> &languages)
{
    QStringList keys;
    for (const SpeechLanguage &language : languages)
        keys.append(language.storageKey());
    return keys;
}

// Sends one key click per character to the given window. Characters go through toLatin1, so only
// Latin-1 text is typed as written; every query in these tests is plain ASCII, including the
// leading space in " en".
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Runs xdotool and waits for it to finish. Success means exit code 0 only. QProcess::execute
// returns -2 when the program cannot be started and -1 when it crashes, and both count as failure.
bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

} // namespace

// Each private slot is one Qt Test function, and a slot named with _data supplies the rows of the
// function with the same base name. m_files hands out fresh settings to the tests that need a
// hotkey manager.
class TestSettingsBlocks : public QObject
{
    Q_OBJECT

    TemporarySettings m_files;

    // Both lookups go by object name through the harness, so they see the popover's items even
    // when the popover sits in a window of its own.
    static QQuickItem *picker(ViewHarness &view) { return view.item(QStringLiteral("languageComboBox")); }
    static QObject *popover(ViewHarness &view) { return view.item(QStringLiteral("languagePopover")); }

    // Opens the picker with a click and waits for its list.
    static QQuickItem *openLanguages(ViewHarness &view)
    {
        // Opens through a real click on the control; if the harness cannot deliver the click, null
        // is returned and the caller's QVERIFY or dereference stops the test.
        if (!view.click(QStringLiteral("languageComboBox")))
            return nullptr;
        QQuickItem *list = nullptr;
        // Waits because the list can appear a little later, and in a popup window of its own that
        // must first be exposed. The wait gives up after QTest::qWaitFor's default timeout and
        // then returns null.
        const bool shown = QTest::qWaitFor([&] {
            list = view.item(QStringLiteral("languageList"));
            // Being exposed is checked on the list's own window, which is not the view's window
            // when the popover opens as a separate popup.
            return list && list->isVisible() && list->window() && list->window()->isExposed();
        });
        return shown ? list : nullptr;
    }

    // The rows a list shows, from its top, as their storage keys.
    static QStringList shownKeys(QQuickItem *list)
    {
        // Strips the "languageRow_" prefix from each made row's object name; for example
        // "languageRow_en_us" gives "en_us".
        QStringList keys;
        for (QQuickItem *row : rowsOf(list))
            keys.append(row->objectName().mid(QStringLiteral("languageRow_").size()));
        return keys;
    }

    // The rows the list has made (those in view and a few beyond).
    static QList<QQuickItem *> rowsOf(QQuickItem *list)
    {
        // A ListView only creates delegates near its view. itemAtIndex returns null for rows it
        // has not made, so those are skipped, and the result keeps index order.
        QList<QQuickItem *> rows;
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
            if (row)
                rows.append(row);
        }
        return rows;
    }

    static QQuickItem *scrollBarOf(QQuickItem *list)
    {
        // findChildren searches all descendants, and the first item whose class inherits
        // QQuickScrollBar is taken. Null means the list has no scroll bar at all, which is
        // different from one that is merely hidden.
        for (QQuickItem *child : list->findChildren<QQuickItem *>()) {
            if (child->inherits("QQuickScrollBar"))
                return child;
        }
        return nullptr;
    }

    static QQuickItem *checkmarkOf(QQuickItem *row)
    {
        // Looked up by the object name "checkmark" among the row's descendants. Callers use the
        // result directly, so every row delegate is expected to carry one.
        return row->findChild<QQuickItem *>(QStringLiteral("checkmark"));
    }

private Q_SLOTS:
    // Runs before every test function, so each starts from setDark(false) whatever an earlier test
    // set.
    void init() { ViewHarness::setDark(false); }

    // In "overflows", true means there are more matches than the list can show at once, which is
    // when a scroll bar must appear. The "qqq" row gives no matches, and the empty query lists the
    // whole catalogue.
    void searchShowsTheCataloguesMatches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("overflows");                // more rows than the list shows
        QTest::newRow("code, upper case") << "EN" << false; // ten rows, all in view
        QTest::newRow("a part of many names") << "an" << true;
        QTest::newRow("code") << "zh" << false;
        QTest::newRow("automatic detection") << "auto" << false;
        QTest::newRow("everything") << "" << true;
        QTest::newRow("untrimmed") << " en" << false;
        QTest::newRow("nothing") << "qqq" << false;
    }

    // Types each query into the open picker and compares the result with the catalogue's own
    // search. It then checks the fixed popover size, whether a scroll bar is drawn, and the clear
    // button.
    void searchShowsTheCataloguesMatches()
    {
        QFETCH(QString, query);
        QFETCH(bool, overflows);
        ViewHarness view;
        QVERIFY2(view.load(languagePickerIn({400, 700}, {20, 20}, QStringLiteral("auto"))),
                 qPrintable(view.errors()));
        QPointer<QQuickItem> list = openLanguages(view);
        QVERIFY(list);
        // Typing goes to the list's window, which is the popup window when the popover has one.
        typeInto(list->window(), query);
        // The query reaches searchText exactly as typed, so " en" keeps its leading space here.
        QCOMPARE(picker(view)->property("searchText").toString(), query);

        // The expected rows come from SpeechLanguage::search itself, so any change to the
        // catalogue or the matching shows up here automatically.
        const QStringList expected = storageKeys(SpeechLanguage::search(query));
        // QTRY because the filtered count may settle only after events are processed.
        QTRY_COMPARE(list->property("count").toInt(), expected.size());
        const QStringList shown = shownKeys(list);
        // At least one row must have been made whenever there are matches at all.
        QVERIFY(!shown.isEmpty() || expected.isEmpty());
        // The made rows must be the first matches in order. For example, if 12 rows are made out
        // of 40 matches, they must equal the first 12 keys.
        QCOMPARE(shown, expected.mid(0, shown.size()));
        // The popover keeps its size whatever the number of matches.
        QQuickItem *content = qvariant_cast<QQuickItem *>(popover(view)->property("contentItem"));
        QVERIFY(content);
        // The content stays at 280×270 whether there are zero matches or the whole catalogue.
        QCOMPARE(content->size(), QSizeF(280, 270));

        // A scroll bar only while the rows overflow the list: none over a
        // short or empty list.
        QQuickItem *bar = scrollBarOf(list);
        // The scroll bar item is always present; only its visibility changes with the number of
        // rows.
        QVERIFY(bar);
        // Waits for polish so the grab shows the layout and scroll bar that match the current
        // count.
        QVERIFY(QQuickTest::qWaitForPolish(list->window()));
        const QImage image = list->window()->grabWindow();
        // Only the no-match case is saved, as a screenshot of an empty list.
        if (query == QStringLiteral("qqq"))
            image.save(ViewHarness::screenshotDir() + QStringLiteral("/language-picker-no-match.png"));
        // The background is sampled 2 px below the middle of the content's top edge and serves as
        // the reference for "nothing drawn".
        const QColor ground =
            image.pixelColor(content->mapToScene(QPointF(content->width() / 2, 2)).toPoint());
        // The list's right edge, beside its rows and above the popover's
        // rounded corner: only a scroll bar draws there.
        const QRect edge =
            list->mapRectToScene(QRectF(list->width() - 4, 0, 3, list->height() - 10)).toAlignedRect();
        // Holds the bounding box of every pixel in the strip that differs from the background by
        // more than a tolerance of 12.
        const QRect ink = inkBounds(image, edge, [&](const QColor &c) { return !colourNear(c, ground, 12); });
        QCOMPARE(bar->isVisible(), overflows);
        // An overflowing list must show at least 20 px of scroll bar, and a short or empty list
        // must show nothing in the strip. The message gives the box that was drawn.
        QVERIFY2(overflows ? ink.height() >= 20 : ink.isEmpty(),
                 qPrintable(QStringLiteral("drawn at %1,%2 %3x%4 beside the rows")
                                .arg(ink.x())
                                .arg(ink.y())
                                .arg(ink.width())
                                .arg(ink.height())));

        // The clear button comes with a query and brings the whole catalogue back.
        QQuickItem *clear = view.item(QStringLiteral("clearSearch"));
        // Visible exactly when the query is non-empty; " en" counts as non-empty.
        QCOMPARE(clear->isVisible(), !query.isEmpty());
        if (!query.isEmpty()) {
            // The click lands at the centre of the clear button in the window that shows it.
            QTest::mouseClick(list->window(), Qt::LeftButton, {},
                              clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2)).toPoint());
            // Clearing returns the whole catalogue and empties searchText.
            QTRY_COMPARE(list->property("count").toInt(), int(SpeechLanguage::all().size()));
            QCOMPARE(picker(view)->property("searchText").toString(), QString());
        }
    }

    // Opens the picker on "auto", checks that all 108 entries are listed, and checks that the US
    // flag is drawn in colour.
    void theWholeCatalogueIsListedWithFlags()
    {
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn({400, 700}, {20, 20}, QStringLiteral("auto"))));
        QPointer<QQuickItem> list = openLanguages(view);
        // Both the list and the catalogue are pinned to 108, so a change to the catalogue fails
        // here visibly rather than passing unnoticed.
        QCOMPARE(list->property("count").toInt(), 108);
        QCOMPARE(int(SpeechLanguage::all().size()), 108);
        view.saveScreenshot(QStringLiteral("language-picker-open-light"));
        // Flags are drawn in colour (the emoji font is there): the US flag has
        // strongly coloured pixels.
        QQuickItem *row = view.item(QStringLiteral("languageRow_en_us"));
        QVERIFY(row);
        const QImage image = view.grab();
        // The flag area starts 8 px into the row, is 16 px wide and spans the row's full height.
        const QRectF flag = QRectF(row->mapToScene(QPointF(8, 0)), QSizeF(16, row->height()));
        int coloured = 0;
        // Counts pixels whose HSV saturation (0–255) is above 60. For example, in a row 32 px high
        // the 16×32 box holds 512 pixels, and more than 20 of them must pass. A grey, monochrome
        // glyph would give about none.
        for (int y = int(flag.top()); y < int(flag.bottom()); ++y) {
            for (int x = int(flag.left()); x < int(flag.right()); ++x)
                coloured += image.pixelColor(x, y).hsvSaturation() > 60;
        }
        QVERIFY2(coloured > 20, qPrintable(QStringLiteral("%1 coloured pixels in %2,%3 %4x%5, e.g. %6")
                                               .arg(coloured)
                                               .arg(flag.x())
                                               .arg(flag.y())
                                               .arg(flag.width())
                                               .arg(flag.height())
                                               .arg(image.pixelColor(flag.center().toPoint()).name())));
    }

    // Each row gives the starting key, the query to type and the key the click must store.
    void pickingARowStoresItsKeyAndCloses_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("picked");
        // Typing "germ" narrows the list so that the "de" row can be clicked.
        QTest::newRow("German") << "auto"
                                << "germ"
                                << "de";
        // Entries that share a code keep their own keys.
        QTest::newRow("English (UK)") << "en_us"
                                      << "uk"
                                      << "en_uk";
        // Clicking the row that is already chosen still counts as a pick and closes the popover.
        QTest::newRow("the chosen one again") << "fr"
                                              << "fren"
                                              << "fr";
    }

    // Picks a row by clicking it, then checks the stored key, the single pick, the closed and
    // cleared picker and the shown name. It then reopens the picker to check the checkmarks.
    void pickingARowStoresItsKeyAndCloses()
    {
        QFETCH(QString, from);
        QFETCH(QString, query);
        QFETCH(QString, picked);
        // The picked key must exist in the catalogue; its name is compared later.
        QVERIFY(SpeechLanguage::lookup(picked));
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn({400, 700}, {20, 20}, from)));
        QPointer<QQuickItem> list = openLanguages(view);
        typeInto(list->window(), query);
        QPointer<QQuickItem> row;
        // The assignment sits inside QTRY_VERIFY, so the row is looked up again on each try until
        // filtering has made it and it is visible.
        QTRY_VERIFY((row = view.item(QStringLiteral("languageRow_") + picked)) && row->isVisible());
        // The click lands 30 px in from the row's right end, not on its centre.
        QVERIFY(view.click(row->objectName(), QPointF(row->width() - 30, row->height() / 2)));

        // One click must store the row's key and raise picks to exactly 1.
        QCOMPARE(view.root()->property("key").toString(), picked);
        QCOMPARE(view.root()->property("picks").toInt(), 1);
        QCOMPARE(picker(view)->property("isOpen").toBool(), false);
        QCOMPARE(picker(view)->property("searchText").toString(), QString());
        // QPointer turns null if the list is destroyed on close, which counts as closed just as a
        // hidden list does.
        QTRY_VERIFY(!list || !list->isVisible());
        QCOMPARE(view.item(QStringLiteral("languageName"))->property("text").toString(),
                 SpeechLanguage::lookup(picked)->name);

        // Reopened, exactly that row is checkmarked and highlighted.
        list = openLanguages(view);
        int checked = 0;
        // Only made rows are inspected. Exactly one must be checked, so the picked row has to be
        // among those made when the list opens.
        for (QQuickItem *shown : rowsOf(list)) {
            const bool isPicked = shown->objectName() == QStringLiteral("languageRow_") + picked;
            QCOMPARE(checkmarkOf(shown)->isVisible(), isPicked);
            checked += isPicked;
        }
        QCOMPARE(checked, 1);
    }

    // An empty "checked" means no row may carry a checkmark. "allLanguages" is whether the "(all
    // languages)" note shows on the closed control.
    void theChosenRowIsCentredAndMarked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("allLanguages");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPointF>("at");
        // The tall window leaves room below the control. The small 580×430 one with the control at
        // 24,190 leaves room on neither side.
        const QSize tall(400, 700), small(580, 430);
        QTest::newRow("a language mid-list") << "de"
                                             << "de" << false << tall << QPointF(20, 20);
        QTest::newRow("automatic detection") << "auto"
                                             << "auto" << true << tall << QPointF(20, 20);
        // A key with no catalogue entry shows the first entry's name and the note, yet it checks
        // no row.
        QTest::newRow("a key no entry has") << "xx_unknown"
                                            << "" << true << tall << QPointF(20, 20);
        // In a 400 px window with the control at y 340, there is room above it only.
        QTest::newRow("above the control") << "de"
                                           << "de" << false << QSize(400, 400) << QPointF(20, 340);
        // Onboarding's language step: no room on either side of the control.
        QTest::newRow("in a window of its own") << "de"
                                                << "de" << false << small << QPointF(24, 190);
    }

    // The chosen row opens centred and wholly visible under the search field,
    // wherever the popover opens.
    void theChosenRowIsCentredAndMarked()
    {
        // Checks the closed control's label and note, then opens the popover. It checks which row
        // is marked, that the marked row is centred and whole under the search field, and its
        // highlight colour.
        QFETCH(QString, key);
        QFETCH(QString, checked);
        QFETCH(bool, allLanguages);
        QFETCH(QSize, window);
        QFETCH(QPointF, at);
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn(window, at, key)));
        // An unknown key falls back to the first catalogue entry's name.
        const QString shownName = SpeechLanguage::lookup(key).value_or(SpeechLanguage::all().first()).name;
        QCOMPARE(view.item(QStringLiteral("languageName"))->property("text").toString(), shownName);
        QQuickItem *note = nullptr;
        // The note has no object name here, so it is found by its text. If several items matched,
        // the last one would be taken.
        for (QQuickItem *item : picker(view)->findChildren<QQuickItem *>()) {
            if (item->property("text").toString() == QStringLiteral("(all languages)"))
                note = item;
        }
        QVERIFY(note);
        QCOMPARE(note->isVisible(), allLanguages);

        QPointer<QQuickItem> list = openLanguages(view);
        QVERIFY(list);
        QQuickWindow *shownIn = list->window();
        // Waits for polish in whichever window shows the list, so positions and the later grab are
        // settled.
        QVERIFY(QQuickTest::qWaitForPolish(shownIn));
        QList<QQuickItem *> marked;
        for (QQuickItem *row : rowsOf(list)) {
            if (checkmarkOf(row)->isVisible())
                marked.append(row);
        }
        // With nothing marked, the list must rest at its start. For a Flickable with a top margin,
        // that start is contentY = -topMargin.
        if (checked.isEmpty()) {
            QVERIFY(marked.isEmpty());
            QCOMPARE(list->property("contentY").toReal(), -list->property("topMargin").toReal());
            return;
        }
        QCOMPARE(marked.size(), 1);
        QQuickItem *row = marked.first();
        QCOMPARE(row->objectName(), QStringLiteral("languageRow_") + checked);
        // The row's rectangle is mapped into list coordinates, so 0 is the list's top edge.
        const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
        // Centred within 2 px. For example, in a list 230 px high the row centre must lie between
        // 113 and 117. The first row cannot be scrolled below the top, so "auto" skips this check.
        if (checked != QStringLiteral("auto")) // the first row cannot come further down than the top
            QVERIFY2(std::abs(inList.center().y() - list->height() / 2) <= 2,
                     qPrintable(QStringLiteral("row centre %1 in a list %2 high")
                                    .arg(inList.center().y())
                                    .arg(list->height())));
        // Wholly in view, under the search field; the list is cut at its own top edge.
        QVERIFY2(inList.top() >= 0 && inList.bottom() <= list->height(),
                 qPrintable(QStringLiteral("row %1..%2 in a list %3 high")
                                .arg(inList.top())
                                .arg(inList.bottom())
                                .arg(list->height())));
        QQuickItem *search = view.item(QStringLiteral("languageSearch"));
        // The list begins at or below the search field's bottom edge, in scene coordinates.
        QVERIFY(list->mapToScene(QPointF(0, 0)).y() >= search->mapToScene(QPointF(0, search->height())).y());
        // Clipping keeps rows scrolled above the list's top from being drawn over the search
        // field.
        QVERIFY(list->clip());

        // The chosen row's background is the label colour at 0.1, at its top and bottom.
        const QImage image = shownIn->grabWindow();
        // The expected highlight is the label colour at alpha 0.1, blended over the window colour
        // of the light scheme that init selected.
        const QColor expected = over(withAlpha(ViewHarness::scheme(false).color(QPalette::WindowText), 0.1f),
                                     ViewHarness::scheme(false).color(QPalette::Window));
        // When the list has its own popup window, that window is saved too.
        if (shownIn != view.window())
            image.save(ViewHarness::screenshotDir() +
                       QStringLiteral("/language-picker-centred-own-window.png"));
        // Samples 2 px from the row's top and bottom, 40 px in from its right end. The point is
        // scaled by devicePixelRatio because grabWindow returns device pixels, and the tolerance
        // is 4.
        for (const qreal y : {2.0, row->height() - 2}) {
            const QPointF point = row->mapToScene(QPointF(row->width() - 40, y)) * image.devicePixelRatio();
            const QColor background = image.pixelColor(point.toPoint());
            QVERIFY2(colourNear(background, expected, 4), colourMismatch(background, expected).constData());
        }
    }

    // Steps through the list with the keyboard: Down, Down, Up, Return. Starting on "auto" at
    // index 0, this goes 0 → 1 → 2 → 1, so the second catalogue entry is stored.
    void keysMoveThroughTheListPickAndClose()
    {
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn({400, 700}, {20, 20}, QStringLiteral("auto"))));
        QPointer<QQuickItem> list = openLanguages(view);
        QWindow *window = list->window();
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Up);
        // Return picks the highlighted row and closes the picker at once, so no QTRY is needed
        // before the checks.
        QTest::keyClick(window, Qt::Key_Return);
        const QString second = SpeechLanguage::all().at(1).storageKey();
        QCOMPARE(view.root()->property("key").toString(), second);
        QCOMPARE(picker(view)->property("isOpen").toBool(), false);

        // Typing narrows the list and Return takes its first row.
        list = openLanguages(view);
        // With the query "ital", Return takes the first filtered row, which must be "it".
        typeInto(list->window(), QStringLiteral("ital"));
        QTest::keyClick(list->window(), Qt::Key_Return);
        QCOMPARE(view.root()->property("key").toString(), QStringLiteral("it"));

        // Escape closes and keeps the choice and the query.
        list = openLanguages(view);
        // Escape closes without picking, and the query "sw" survives the close. QTRY allows the
        // close to finish asynchronously.
        typeInto(list->window(), QStringLiteral("sw"));
        QTest::keyClick(list->window(), Qt::Key_Escape);
        QTRY_COMPARE(picker(view)->property("isOpen").toBool(), false);
        QCOMPARE(view.root()->property("key").toString(), QStringLiteral("it"));
        QCOMPARE(picker(view)->property("searchText").toString(), QStringLiteral("sw"));
        // The next opening starts with an empty query.
        list = openLanguages(view);
        QCOMPARE(picker(view)->property("searchText").toString(), QString());
        QCOMPARE(list->property("count").toInt(), 108);
    }

    // The three window and position pairs match those of the centring test, so each placement
    // ("below", "above", "window") is reached once.
    void thePopoverGoesWhereThereIsRoom_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QString>("placement");
        QTest::newRow("room below") << QSize(400, 400) << QPointF(20, 20) << "below";
        QTest::newRow("room above only") << QSize(400, 400) << QPointF(20, 340) << "above";
        QTest::newRow("room on neither side") << QSize(580, 430) << QPointF(24, 190) << "window";
    }

    // Opens the popover and reads its placement. It then checks that the fixed 280×270 box sits on
    // the right side of the control in global coordinates, and that "window" is the only placement
    // with a separate window.
    void thePopoverGoesWhereThereIsRoom()
    {
        QFETCH(QSize, window);
        QFETCH(QPointF, at);
        QFETCH(QString, placement);
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn(window, at, QStringLiteral("auto"))));
        QPointer<QQuickItem> list = openLanguages(view);
        QCOMPARE(popover(view)->property("placement").toString(), placement);
        QQuickItem *control = picker(view);
        // Mapped to global coordinates, so it can be compared with a popover that may live in
        // another window.
        const QRectF anchor(control->mapToGlobal(QPointF(0, 0)), control->size());
        // The content's top-left goes to the scene of its own window and then to global
        // coordinates, and is paired with the fixed popover size.
        const QRectF shown(
            list->window()->mapToGlobal(qvariant_cast<QQuickItem *>(popover(view)->property("contentItem"))
                                            ->mapToScene(QPointF(0, 0))
                                            .toPoint()),
            QSizeF(280, 270));
        // "above" needs the box's bottom at or above the control's top. Both "below" and "window"
        // need its top at or below the control's bottom.
        if (placement == QStringLiteral("above"))
            QVERIFY(shown.bottom() <= anchor.top());
        else
            QVERIFY(shown.top() >= anchor.bottom());
        // The list has a window other than the view's exactly when the placement is "window".
        QCOMPARE(list->window() != view.window(), placement == QStringLiteral("window"));
        view.saveScreenshot(QStringLiteral("language-picker-") + placement);
    }

    // The popup window of its own takes the keyboard and closes on a press
    // outside it, like a menu, with real X input.
    void thePopupWindowTakesTypingAndClosesOnAPressOutside()
    {
        // Uses the 580×430 window with the control at 24,190, where the popover needs a window of
        // its own. All input goes through xdotool and the X server instead of synthesised Qt
        // events.
        ViewHarness view;
        QVERIFY(view.load(languagePickerIn({580, 430}, {24, 190}, QStringLiteral("auto"))));
        // Must succeed before xdotool clicks, so the clicks reach this window.
        QVERIFY(view.bringToFront());
        QQuickItem *control = picker(view);
        const QPoint centre =
            control->mapToGlobal(QPointF(control->width() / 2, control->height() / 2)).toPoint();
        // Moves the X pointer to the control's centre in global coordinates and clicks button 1.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                         QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QPointer<QQuickItem> list;
        QTRY_VERIFY((list = view.item(QStringLiteral("languageList"))) && list->window() &&
                    list->window()->isExposed());
        // The list must be in the separate popup window, not in the view's window.
        QVERIFY(list->window() != view.window());
        // Types "polish" with 30 ms between keys. It is sent to whichever window has keyboard
        // focus, so it only reaches searchText if the popup took the keyboard.
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("polish")}));
        QTRY_COMPARE(picker(view)->property("searchText").toString(), QStringLiteral("polish"));
        // "polish" must narrow the catalogue to exactly one row.
        QTRY_COMPARE(list->property("count").toInt(), 1);
        view.saveScreenshot(QStringLiteral("language-picker-own-window-beneath"));
        // The popup is a window of its own, so it is also grabbed and saved on its own.
        list->window()->grabWindow().save(ViewHarness::screenshotDir() +
                                          QStringLiteral("/language-picker-own-window.png"));

        // A press in the window beneath closes the popover and picks nothing.
        const QPoint outside = view.window()->mapToGlobal(QPoint(500, 20));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(outside.x()),
                         QString::number(outside.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE(picker(view)->property("isOpen").toBool(), false);
        // The list may be gone, have no window, or have a hidden window; each of these counts as
        // closed.
        QVERIFY(!list || !list->window() || !list->window()->isVisible());
        // The outside press picked nothing, so the key is still "auto".
        QCOMPARE(view.root()->property("key").toString(), QStringLiteral("auto"));

        // Opened again, a click on a row picks it.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                         QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY((list = view.item(QStringLiteral("languageList"))) && list->window() &&
                    list->window()->isExposed());
        // Waits until the reopened list has made rows, so the "auto" row exists before it is
        // looked up.
        QTRY_VERIFY(!rowsOf(list).isEmpty());
        QQuickItem *row = view.item(QStringLiteral("languageRow_auto"));
        QVERIFY(row);
        // The row's centre in global coordinates, used as the xdotool target.
        const QPoint onRow = row->mapToGlobal(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(onRow.x()), QString::number(onRow.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE(picker(view)->property("isOpen").toBool(), false);
        // Exactly one pick, since the outside press earlier picked nothing.
        QCOMPARE(view.root()->property("picks").toInt(), 1);
    }

    // Each row gives the QML, the object name of the button and the placement the popover must
    // report while open.
    void aClickOnTheOpenPickerClosesIt_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("placement");
        // The hotkey popover opens below in a 300×300 window with the button at 20,20.
        QTest::newRow("hotkey picker")
            << hotkeyPickerIn({300, 300}, {20, 20}, QStringLiteral("fn")) << "hotkeyPicker"
            << "below";
        QTest::newRow("language picker, below")
            << languagePickerIn({400, 400}, {20, 20}, QStringLiteral("de")) << "languageComboBox"
            << "below";
        QTest::newRow("language picker, above")
            << languagePickerIn({400, 400}, {20, 340}, QStringLiteral("de")) << "languageComboBox"
            << "above";
        QTest::newRow("language picker, own window")
            << languagePickerIn({580, 430}, {24, 190}, QStringLiteral("de")) << "languageComboBox"
            << "window";
    }

    // The button toggles: a click on it while its popover is open closes the
    // popover and leaves it closed, as a click elsewhere does; real clicks
    // through the X server.
    void aClickOnTheOpenPickerClosesIt()
    {
        // Opens and closes the popover twice through XPointer. The first time it is closed by a
        // second click on the button, the second time by a click elsewhere in the window. Each
        // time the test checks isOpen, the visibility, the placement and that nothing was picked.
        QFETCH(QByteArray, qml);
        QFETCH(QString, control);
        QFETCH(QString, placement);
        ViewHarness view;
        QVERIFY2(view.load(qml), qPrintable(view.errors()));
        QVERIFY(view.bringToFront());
        QQuickItem *button = view.item(control);
        // The popover is read from the button's "popover" property, so the same loop serves both
        // kinds of picker.
        auto *popover = qvariant_cast<QObject *>(button->property("popover"));
        QVERIFY(popover);
        // Counts as shown only while the content is visible and its window is exposed, which also
        // covers a popover in its own window.
        const auto shown = [&] {
            auto *content = qvariant_cast<QQuickItem *>(popover->property("contentItem"));
            return content && content->isVisible() && content->window() && content->window()->isExposed();
        };

        // Closed by the button, then by a click elsewhere in the window; the
        // next click on the button opens it again each time.
        const QPoint elsewhere =
            view.window()->mapToGlobal(QPoint(view.window()->width() - 10, view.window()->height() - 10));
        // The first pass closes with a second click on the button, the second pass with the click
        // elsewhere; each pass begins by opening.
        for (const bool onTheButton : {true, false}) {
            QVERIFY(XPointer::click(button));
            // isOpen is read without waiting, so it must already be true when XPointer::click
            // returns.
            QVERIFY(button->property("isOpen").toBool());
            QTRY_VERIFY(shown());
            QCOMPARE(popover->property("placement").toString(), placement);

            QVERIFY(onTheButton ? XPointer::click(button) : XPointer::click(elsewhere));
            QCOMPARE(button->property("isOpen").toBool(), false);
            QTRY_VERIFY(!shown());
            // While closed, the placement reads as an empty string.
            QCOMPARE(popover->property("placement").toString(), QString());
        }
        // Opening and closing alone must never pick anything.
        QCOMPARE(view.root()->property("picks").toInt(), 0);
    }

    // Each row gives whether the keymap has Fn, the chosen key and whether the closed button
    // should carry the note.
    void theClosedHotkeyPickerSaysWhenItsKeyCannotBePressed_data()
    {
        QTest::addColumn<bool>("keymapHasFn");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("noted");
        QTest::newRow("Globe (Fn), PC keyboard") << false << "fn" << true;
        QTest::newRow("Globe (Fn), keyboard with Fn") << true << "fn" << false;
        QTest::newRow("Control, PC keyboard") << false << "control" << false;
    }

    // Loads a closed picker while a keyboard object reports whether Fn exists. It checks the
    // note's visibility and text, and the fixed button width. When the note shows, it also checks
    // the note's place, its colour and that the stored setting is unchanged.
    void theClosedHotkeyPickerSaysWhenItsKeyCannotBePressed()
    {
        QFETCH(bool, keymapHasFn);
        QFETCH(QString, selection);
        QFETCH(bool, noted);
        // Fresh settings from the temporary files. The keyboard object lives for the whole test,
        // so the view is loaded and checked while it exists.
        auto settings = m_files.newSettings();
        ProvidedHotkeyManager keyboard(settings.get(), keymapHasFn);
        ViewHarness view;
        // The key is spliced into the QML between quotes; the rectangle is filled with the window
        // background so the colour check has a known ground.
        QVERIFY2(view.load("import QtQuick\nimport Velmora\nRectangle {\n  width: 300; height: 120\n"
                           "  color: SystemColors.windowBackground\n"
                           "  property string key: \"" +
                           selection.toUtf8() +
                           "\"\n"
                           "  HotkeyPicker { x: 20; y: 20; selection: parent.key }\n}\n"),
                 qPrintable(view.errors()));
        QQuickItem *button = view.item(QStringLiteral("hotkeyPicker"));
        QQuickItem *note = view.item(QStringLiteral("selectionUnavailable"));
        QVERIFY(note);
        // The text is checked even when the note is hidden, so it is set whatever the keyboard.
        QCOMPARE(note->isVisible(), noted);
        QCOMPARE(note->property("text").toString(), QStringLiteral("Not available on this keyboard"));
        // The button stays 150 wide whether or not the note is shown.
        QCOMPARE(button->width(), 150.0);
        if (!noted)
            return;
        // Waits for a rendered frame before the screenshot and the pixel grab.
        QVERIFY(view.waitForFrame());
        view.saveScreenshot(QStringLiteral("hotkey-picker-closed-no-fn"));
        // Under the key's name, inside the button, in orange.
        const QRectF name = view.item(QStringLiteral("hotkeyName"))->mapRectToScene(QRectF(0, 0, 1, 1));
        const QRectF noteArea = note->mapRectToScene(QRectF(0, 0, note->width(), note->height()));
        const QRectF face = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        QVERIFY(noteArea.top() > name.bottom());
        // The note's whole rectangle must lie within the button's face.
        QVERIFY2(face.contains(noteArea), qPrintable(QStringLiteral("note %1,%2 %3x%4 outside the button")
                                                         .arg(noteArea.x())
                                                         .arg(noteArea.y())
                                                         .arg(noteArea.width())
                                                         .arg(noteArea.height())));
        const QColor orange = qvariant_cast<QColor>(note->property("color"));
        // At least one pixel in the note's area must be within 40 of the note's own colour.
        QVERIFY(!inkBounds(view.grab(), noteArea.toAlignedRect(), [&](const QColor &c) {
                     return colourNear(c, orange, 40);
                 }).isEmpty());
        // The stored choice is left alone.
        QCOMPARE(settings->selectedHotkey(), HotkeyOption(HotkeyOption::fn));
    }

    // The warning is written as a QML literal: a quoted string, or null for no text.
    void sectionsShowTheirWarningOnlyWhenAskedAndGiven_data()
    {
        QTest::addColumn<bool>("needsAttention");
        QTest::addColumn<QString>("warning"); // "null" for none
        QTest::addColumn<bool>("shown");
        QTest::newRow("attention and text") << true << "\"Microphone access is off\"" << true;
        QTest::newRow("attention, no text") << true << "null" << false;
        QTest::newRow("text, no attention") << false << "\"Microphone access is off\"" << false;
        QTest::newRow("neither") << false << "null" << false;
    }

    void sectionsShowTheirWarningOnlyWhenAskedAndGiven()
    {
        QFETCH(bool, needsAttention);
        QFETCH(QString, warning);
        QFETCH(bool, shown);
        ViewHarness view;
        // The two-argument arg fills %1 and %2 in one pass, so text put in for %1 is not searched
        // again for markers. The view is 400×160.
        QVERIFY2(view.load(
                     QStringLiteral("import QtQuick\nimport QtQuick.Layouts\nimport Velmora\n"
                                    "ColumnLayout {\n  width: 400\n"
                                    "  SettingsSection {\n    title: \"Permissions\"; icon: \"lock.shield\"\n"
                                    "    needsAttention: %1; warningText: %2\n"
                                    "    SettingsRow { label: \"Microphone\"; Text { text: \"Granted\" } }\n"
                                    "  }\n}\n")
                         .arg(needsAttention ? "true" : "false", warning)
                         .toUtf8(),
                     {}, QSize(400, 160)),
                 qPrintable(view.errors()));
        // The warning shows only when attention is asked for and text is given; either one alone
        // shows nothing.
        QCOMPARE(view.item(QStringLiteral("sectionWarning"))->isVisible(), shown);
        // The title "Permissions" is shown upper-cased.
        QCOMPARE(view.item(QStringLiteral("sectionTitle"))->property("text").toString(),
                 QStringLiteral("PERMISSIONS"));
        // The card spans the width it is given.
        QCOMPARE(view.item(QStringLiteral("sectionCard"))->width(), 400.0);
    }

    // The rows come from addLightAndDarkRows; the test fetches a bool named dark from them.
    void sectionsAndRowsAsDrawn_data() { addLightAndDarkRows(); }

    void sectionsAndRowsAsDrawn()
    {
        QFETCH(bool, dark);
        // The scheme is held by a scope object for the length of the test, and init sets light
        // again before the next one.
        SchemeScope appearance(dark);
        ViewHarness view;
        QVERIFY2(view.load(
                     "import QtQuick\nimport QtQuick.Layouts\nimport Velmora\n"
                     "Rectangle {\n  color: SystemColors.windowBackground\n"
                     "  ColumnLayout {\n    x: 20; y: 20; width: 360; spacing: 20\n"
                     "    SettingsSection {\n      title: \"General\"; icon: \"gear\"\n"
                     "      SettingsRow { label: \"Push-to-talk key\"; HotkeyPicker { selection: \"fn\" } }\n"
                     "      SettingsRow { label: \"Launch at login\"; Text { text: \"On\" } }\n"
                     "    }\n"
                     "    SettingsSection {\n      title: \"Permissions\"; icon: \"lock.shield\"\n"
                     "      needsAttention: true\n"
                     "      warningText: \"Keyboard access is required for the push-to-talk hotkey. A long "
                     "warning wraps inside the card instead of running past its edge.\"\n"
                     "      SettingsRow { label: \"Microphone\"; Text { text: \"Granted\" } }\n"
                     "    }\n  }\n}\n",
                     {}, QSize(400, 330)),
                 qPrintable(view.errors()));
        view.saveScreenshot(dark ? QStringLiteral("settings-blocks-dark")
                                 : QStringLiteral("settings-blocks-light"));
        // The card: the label colour at 0.03 over the window.
        const QPalette scheme = ViewHarness::scheme(dark);
        QQuickItem *card = view.item(QStringLiteral("sectionCard"));
        // The card fill is sampled 4 px below the middle of its top edge.
        const QColor fill = view.pixel(card->mapToScene(QPointF(card->width() / 2, 4)));
        // The expected fill is the label colour at alpha 0.03 over the window colour of the active
        // scheme, with a tolerance of 3.
        const QColor expected =
            over(withAlpha(scheme.color(QPalette::WindowText), 0.03f), scheme.color(QPalette::Window));
        QVERIFY2(colourNear(fill, expected, 3), colourMismatch(fill, expected).constData());
        // The warning wraps inside the card.
        QQuickItem *warning = nullptr;
        // Both sections have an item named sectionWarning. Only the Permissions one, which asks
        // for attention and has text, is visible, and that is the one taken.
        for (QQuickItem *item : view.root()->findChildren<QQuickItem *>(QStringLiteral("sectionWarning"))) {
            if (item->isVisible())
                warning = item;
        }
        QVERIFY(warning);
        // The long text must stand taller than 20 px, which is taken as wrapped onto more than one
        // line.
        QVERIFY(warning->height() > 20);
        // The column starts at x 20 and is 360 wide, so the right limit is 20 + 360 − 12 + 0.5 =
        // 368.5: 12 px inside the card's right edge, with half a pixel of slack.
        QVERIFY(warning->mapToScene(QPointF(warning->width(), 0)).x() <= 20 + 360 - 12 + 0.5);
    }

    // Each row gives the key chosen at the start and the row to click.
    void hotkeyPickerListsTheFourKeysAndPicks_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("picked");
        QTest::newRow("another key") << "fn"
                                     << "controlShift";
        QTest::newRow("the chosen key again") << "control"
                                              << "control";
    }

    void hotkeyPickerListsTheFourKeysAndPicks()
    {
        QFETCH(QString, from);
        QFETCH(QString, picked);
        ViewHarness view;
        // The starting key fills %1 between quotes, and the root records the picked raw value and
        // the number of picks.
        QVERIFY2(
            view.load(QStringLiteral("import QtQuick\nimport Velmora\nItem {\n  width: 300; height: 300\n"
                                     "  property string key: \"%1\"\n  property int picks: 0\n"
                                     "  HotkeyPicker { x: 20; y: 20; selection: parent.key\n"
                                     "    onPicked: raw => { parent.key = raw; parent.picks++ } }\n}\n")
                          .arg(from)
                          .toUtf8()),
            qPrintable(view.errors()));
        QQuickItem *button = view.item(QStringLiteral("hotkeyPicker"));
        // The button's width is 150 whatever the key.
        QCOMPARE(button->width(), 150.0);
        // The closed button shows the display name of the starting key; fromRawValue's result is
        // used directly, so the key must be a valid raw value.
        QCOMPARE(view.item(QStringLiteral("hotkeyName"))->property("text").toString(),
                 HotkeyOption::fromRawValue(from)->displayName());
        QVERIFY(view.click(QStringLiteral("hotkeyPicker")));
        QPointer<QQuickItem> row;
        // QTRY waits until the popover has opened and the target row is visible.
        QTRY_VERIFY((row = view.item(QStringLiteral("hotkeyOption_") + picked)) && row->isVisible());
        int checked = 0;
        // Every hotkey option must have a visible row, and exactly one row, the starting key's,
        // must be checked.
        for (const HotkeyOption &option : HotkeyOption::allCases()) {
            QQuickItem *shown = view.item(QStringLiteral("hotkeyOption_") + option.rawValue());
            QVERIFY(shown && shown->isVisible());
            const bool isChosen = option.rawValue() == from;
            QCOMPARE(shown->findChild<QQuickItem *>(QStringLiteral("checkmark"))->isVisible(), isChosen);
            checked += isChosen;
        }
        QCOMPARE(checked, 1);
        view.saveScreenshot(QStringLiteral("hotkey-picker-open-") + from);

        // Anywhere in the row counts, the space beside the name too.
        QVERIFY(view.click(row->objectName(), QPointF(row->width() - 20, row->height() / 2)));
        QCOMPARE(view.root()->property("key").toString(), picked);
        QCOMPARE(view.root()->property("picks").toInt(), 1);
        QCOMPARE(button->property("isOpen").toBool(), false);
        // A row that is destroyed (a null QPointer) counts as gone, just as a hidden one does.
        QTRY_VERIFY(!row || !row->isVisible());
        QCOMPARE(view.item(QStringLiteral("hotkeyName"))->property("text").toString(),
                 HotkeyOption::fromRawValue(picked)->displayName());
    }

    void aKeyTheKeyboardCannotPressSaysSo_data()
    {
        QTest::addColumn<bool>("keymapHasFn");
        QTest::newRow("PC keyboard") << false;
        QTest::newRow("keyboard with Fn") << true;
    }

    // With the picker open on fn, every row's note is checked. It must be visible only on the fn
    // row, and only when the keymap lacks Fn. The popover must stay tall enough for its last row,
    // and the stored choice must stay unchanged.
    void aKeyTheKeyboardCannotPressSaysSo()
    {
        QFETCH(bool, keymapHasFn);
        // As in the closed-picker test, the keyboard object lives for the whole test.
        auto settings = m_files.newSettings();
        ProvidedHotkeyManager keyboard(settings.get(), keymapHasFn);
        ViewHarness view;
        QVERIFY2(view.load("import QtQuick\nimport Velmora\nItem {\n  width: 300; height: 300\n"
                           "  HotkeyPicker { x: 20; y: 20; selection: \"fn\" }\n}\n"),
                 qPrintable(view.errors()));
        QVERIFY(view.click(QStringLiteral("hotkeyPicker")));
        QQuickItem *fn = nullptr;
        // QTRY waits until the popover is open and the fn row is visible.
        QTRY_VERIFY((fn = view.item(QStringLiteral("hotkeyOption_fn"))) && fn->isVisible());
        // Every row has the caption with the same text; only its visibility changes.
        for (const HotkeyOption &option : HotkeyOption::allCases()) {
            QQuickItem *row = view.item(QStringLiteral("hotkeyOption_") + option.rawValue());
            auto *caption = row->findChild<QQuickItem *>(QStringLiteral("unavailableCaption"));
            QCOMPARE(caption->isVisible(), !keymapHasFn && option == HotkeyOption(HotkeyOption::fn));
            QCOMPARE(caption->property("text").toString(), QStringLiteral("Not available on this keyboard"));
        }
        // The popover is as tall as its rows, the note included.
        QQuickItem *last = view.item(QStringLiteral("hotkeyOption_controlShift"));
        auto *content =
            qvariant_cast<QQuickItem *>(view.item(QStringLiteral("hotkeyPopover"))->property("contentItem"));
        QVERIFY(last->mapToItem(content, QPointF(0, last->height())).y() <= content->height());
        if (!keymapHasFn)
            view.saveScreenshot(QStringLiteral("hotkey-picker-no-fn"));
        // The stored choice is left alone.
        QCOMPARE(settings->selectedHotkey(), HotkeyOption(HotkeyOption::fn));
    }
};

// QTEST_MAIN makes the application and runs each private slot in turn. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSettingsBlocks)
#include "tst_settings_blocks.moc"
