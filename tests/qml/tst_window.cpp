/*
 * Tests the QML main window by calling its functions by name through QMetaObject::invokeMethod, as
 * the native side does, and checking the device model's roles and the card items found by
 * objectName. Each test loads main.qml into a new engine in init() and destroys it in cleanup(),
 * so no rows, profiles or history carry over between tests. The tests cover registering and
 * removing rows, duplicate and missing ids, plain-text names and layout, the battery gauge and its
 * estimate tool tip, the profile map the check boxes send back, and closing to the tray.
 */
#include "support/logcapture.h"
#include "support/quickitems.h"
#include "app/levelhistory.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The main window, driven through its functions as the native side drives it.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registeredDeviceShowsItsNameOnly();
    void namesAreNeverMarkup();
    void longNamesLeaveTheGaugeReadable();
    void updatesReachTheFirstMatchingRow();
    void unregisterOfAMissingIdChangesNothing();
    void batteryGauge();
    void gaugeToolTipAndDescriptionCarryTheEstimate();
    void systemNotice();
    void clickEmitsTheWholeMap();
    void profileBindsTheBoxes();
    void closingHidesAndTheTrayIconToggles();

private:
    void call(const char *function, const QVariant &a, const QVariant &b = QVariant());
    QVariant role(int row, const char *name) const;
    QList<QQuickItem *> cards() const;
    QQuickItem *child(QQuickItem *card, const char *name) const;
    void click(QQuickItem *item);

    // The engine owns the window and the model; the raw pointers below are valid only until
    // cleanup() resets it.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QAbstractItemModel *m_model = nullptr;
};

namespace {
// A record as the native side sends it; Status is true here, yet a registered row starts with
// Status false, as the first test checks.
QJsonObject record(const QString &id, const QString &name)
{
    return {{"Id", id}, {"Name", name}, {"Status", true}, {"Services", QJsonArray()}};
}
} // namespace

void TestWindow::init()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->load(QUrl("qrc:/qml/main.qml"));
    // The window is the single root object, and it must be exposed before cards get a size and
    // position.
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_model = m_window->findChild<QAbstractItemModel *>("deviceModel");
    QVERIFY(m_model);
}

void TestWindow::cleanup()
{
    // Destroying the engine destroys the window and model, so each test starts with an empty list.
    m_engine.reset();
}

void TestWindow::call(const char *function, const QVariant &a, const QVariant &b)
{
    // invokeMethod returns false when no function takes that name and argument count, so a
    // misspelt name fails the test instead of doing nothing; an invalid b selects the one-argument
    // form.
    if (b.isValid())
        QVERIFY(QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a), Q_ARG(QVariant, b)));
    else
        QVERIFY(QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a)));
}

QVariant TestWindow::role(int row, const char *name) const
{
    // Roles are looked up by name through roleNames(); an unknown name gives key 0 from
    // QHash::key, the display role.
    return m_model->data(m_model->index(row, 0), m_model->roleNames().key(name));
}

QList<QQuickItem *> TestWindow::cards() const
{
    return deviceCards(m_window);
}

QQuickItem *TestWindow::child(QQuickItem *card, const char *name) const
{
    return findItem(card, name);
}

void TestWindow::click(QQuickItem *item)
{
    clickItem(m_window, item);
}

void TestWindow::registeredDeviceShowsItsNameOnly()
{
    call("registerToIndex", record("id-1", "Buds"));
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(role(0, "Name").toString(), QStringLiteral("Buds"));
    QCOMPARE(role(0, "Id").toString(), QStringLiteral("id-1"));
    // Registration sets Status false, an empty error and battery -1 whatever the record holds; -1
    // keeps the gauge hidden.
    QCOMPARE(role(0, "Status").toBool(), false);
    QCOMPARE(role(0, "ErrMsg").toString(), QString());
    QCOMPARE(role(0, "BatteryValue").toInt(), -1);
    // Waited for, since the cards may appear after the call has returned.
    QTRY_COMPARE(cards().size(), 1);
    QCOMPARE(child(cards()[0], "deviceItemName")->property("text").toString(), QStringLiteral("Buds"));
    QVERIFY(!child(cards()[0], "deviceItemExclamation")->isVisible());
    QVERIFY(!child(cards()[0], "deviceItemBattery")->isVisible());
}

void TestWindow::namesAreNeverMarkup()
{
    // Markup, an image tag and a 10000-character name; each name is also its id, so every card can
    // be matched back to its name.
    const QString names[] = {"<b>x</b>", "<img src=\"file:///etc/passwd\">", QString(10000, QChar(u'長'))};
    for (const QString &name : names)
        call("registerToIndex", record(name, name));
    QTRY_COMPARE(cards().size(), 3);
    for (QQuickItem *card : cards()) {
        QQuickItem *text = child(card, "deviceItemName");
        QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
        // Relies on cards() listing the cards in registration order.
        QVERIFY(text->property("text").toString() == names[cards().indexOf(card)]);
    }
}

void TestWindow::longNamesLeaveTheGaugeReadable()
{
    // Only names[0] fits; the other two must be cut short.
    const QString names[] = {"Buds", "Harrier Trail Q30 Wireless Headsets", QString(10000, QChar(u'長'))};
    for (const QString &name : names) {
        call("registerToIndex", record(name, name));
        // An error message shows the marker and a level of 50 shows the gauge, so both must fit
        // beside the name.
        call("updateDeviceErrorMessage", name, "off");
        call("updateDeviceBatteryValue", name, 50);
    }
    QTRY_COMPARE(cards().size(), 3);
    for (QQuickItem *card : cards()) {
        QQuickItem *name = child(card, "deviceItemName");
        QQuickItem *marker = child(card, "deviceItemExclamation");
        QQuickItem *gauge = child(card, "deviceItemBattery");
        const bool shortName = name->property("text").toString() == names[0];
        // A short name as before; a long one cut short, the marker and the
        // gauge left of the boxes, on the card.
        QCOMPARE(name->property("truncated").toBool(), !shortName);
        if (shortName)
            QCOMPARE(name->width(), name->property("implicitWidth").toReal());
        // The marker is placed 10 px after the name's box, so a cut name keeps the marker and the
        // gauge clear of the check boxes.
        QCOMPARE(marker->x(), name->x() + name->width() + 10);
        QVERIFY(gauge->x() + gauge->width() <= child(card, "deviceItemCheckTray")->x());
        QVERIFY(marker->isVisible() && gauge->isVisible());
    }
    // Hovering a cut name shows it whole, as plain text.
    QQuickItem *name = child(cards()[1], "deviceItemName");
    // The pointer goes 10 px into the second card's name, halfway down; the tip text is searched
    // from contentItem because it is not found under the card.
    QTest::mouseMove(m_window, name->mapToScene(QPointF(10, name->height() / 2)).toPoint());
    QQuickItem *tipText = nullptr;
    // Retried because the tip becomes visible only some time after the hover.
    QTRY_VERIFY((tipText = findItem(m_window->contentItem(), "deviceItemNameTipText")) && tipText->isVisible());
    QCOMPARE(tipText->property("text").toString(), names[1]);
    QCOMPARE(tipText->property("textFormat").toInt(), 0); // Text.PlainText
}

void TestWindow::updatesReachTheFirstMatchingRow()
{
    // Two rows with one id: updates and removal reach the first row only, the second keeps its
    // defaults and is what is left after unregister.
    call("registerToIndex", record("dup", "First"));
    call("registerToIndex", record("dup", "Second"));
    QCOMPARE(m_model->rowCount(), 2);
    QTRY_COMPARE(cards().size(), 2);
    call("updateDeviceErrorMessage", "dup", "broken");
    call("updateDeviceBatteryValue", "dup", 42);
    QCOMPARE(role(0, "ErrMsg").toString(), QStringLiteral("broken"));
    QCOMPARE(role(0, "BatteryValue").toInt(), 42);
    QCOMPARE(role(1, "ErrMsg").toString(), QString());
    QCOMPARE(role(1, "BatteryValue").toInt(), -1);
    QTRY_VERIFY(child(cards()[0], "deviceItemExclamation")->isVisible());
    call("unregisterFromIndex", "dup");
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(role(0, "Name").toString(), QStringLiteral("Second"));
}

void TestWindow::unregisterOfAMissingIdChangesNothing()
{
    call("registerToIndex", record("a", "A"));
    call("registerToIndex", record("b", "B"));
    // An unknown id is ignored; removing "a" twice removes one row, and a battery update for the
    // removed id touches no other row.
    call("unregisterFromIndex", "zzz");
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(role(0, "Id").toString(), QStringLiteral("a"));
    QCOMPARE(role(1, "Id").toString(), QStringLiteral("b"));
    call("unregisterFromIndex", "a");
    call("unregisterFromIndex", "a");
    call("updateDeviceBatteryValue", "a", 10);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(role(0, "Id").toString(), QStringLiteral("b"));
    QCOMPARE(role(0, "BatteryValue").toInt(), -1);
}

void TestWindow::batteryGauge()
{
    call("registerToIndex", record("a", "A"));
    QTRY_COMPARE(cards().size(), 1);
    QQuickItem *gauge = child(cards()[0], "deviceItemBattery");
    QQuickItem *bar = child(gauge, "levelBar");
    auto barColour = [&] { return bar->property("color").value<QColor>(); };
    // Level 0 shows "0%" with the bar hidden; 14 is red, 15 and 50 are amber, 51 is green, so each
    // colour edge is checked on both sides.
    call("updateDeviceBatteryValue", "a", 0);
    QVERIFY(gauge->isVisible());
    QCOMPARE(child(gauge, "percentText")->property("text").toString(), QStringLiteral("0%"));
    QVERIFY(!bar->isVisible());
    call("updateDeviceBatteryValue", "a", 14);
    QCOMPARE(barColour(), QColor("red"));
    call("updateDeviceBatteryValue", "a", 15);
    QCOMPARE(barColour(), QColor("#FFC107"));
    call("updateDeviceBatteryValue", "a", 50);
    QCOMPARE(barColour(), QColor("#FFC107"));
    call("updateDeviceBatteryValue", "a", 51);
    QCOMPARE(barColour(), QColor("#4CAF50"));
    // The gauge's own colour follows the card's.
    QCOMPARE(gauge->property("color").value<QColor>(), cards()[0]->property("color").value<QColor>());
    // -1 hides the gauge again.
    call("updateDeviceBatteryValue", "a", -1);
    QVERIFY(!gauge->isVisible());
}

// Hovering the gauge, or Tab to it, shows the time left and a chart of the
// discharge; a screen reader gets the time left as the gauge's description.
void TestWindow::gaugeToolTipAndDescriptionCarryTheEstimate()
{
    // now is the clock the history reads; show() moves it on one hour after each level, so 100, 90
    // and 80 lie one hour apart.
    qint64 now = 0;
    LevelHistory history(QString(), nullptr, [&now] { return now; });
    // The window reads levels through this property; history lives on the stack until the test
    // ends.
    m_window->setProperty("levelHistory", QVariant::fromValue<QObject *>(&history));
    call("registerToIndex", record("a", "A"));
    QTRY_COMPARE(cards().size(), 1);
    QQuickItem *gauge = child(cards()[0], "deviceItemBattery");
    auto *tip = gauge->findChild<QObject *>("deviceItemEstimateTip");
    QVERIFY(tip);
    auto text = [tip] {
        // popup is null while the tip is closed, and text() then gives an empty string.
        auto *popup = tip->property("popup").value<QObject *>();
        return popup ? findItem(popup->property("contentItem").value<QQuickItem *>(), "estimateText")->property("text").toString() : QString();
    };
    // What a screen reader would get as the gauge's description.
    auto description = [gauge] { return QAccessible::queryAccessibleInterface(gauge)->text(QAccessible::Description); };
    auto show = [&](int level) {
        call("updateDeviceBatteryValue", "a", level);
        history.levelShown("a", level);
        now += 3600 * 1000;
    };
    show(100);
    show(90);
    QCOMPARE(description(), QString()); // one fall: nothing yet
    QTest::mouseMove(m_window, gauge->mapToScene(QPointF(25, 10)).toPoint());
    // Hovering at (25, 10) inside the gauge opens the tip, which with one fall shows its text for
    // no estimate.
    QTRY_COMPARE(text(), QStringLiteral("尚无估计"));
    show(80);
    // A second fall gives an estimate, and the description and the tip carry the same text.
    QCOMPARE(description(), QStringLiteral("约剩 8 小时 30 分钟"));
    QCOMPARE(text(), QStringLiteral("约剩 8 小时 30 分钟"));
    QCOMPARE(tip->property("segments").toList().size(), 1);
    // A gap where the level was not followed splits the chart.
    history.levelShown("a", -1);
    now += 3600 * 1000;
    history.levelShown("a", 80);
    QCOMPARE(tip->property("segments").toList().size(), 2);
    // Moving to the window's bottom-left corner leaves the gauge and closes the tip.
    QTest::mouseMove(m_window, QPoint(1, m_window->height() - 1));
    QTRY_VERIFY(!tip->property("popup").value<QObject *>()); // made only while open

    // By keyboard: the first Tab reaches the gauge, with its focus frame and tool tip.
    m_window->requestActivate();
    // Key clicks need an active window, so activation is awaited first.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTest::keyClick(m_window, Qt::Key_Tab);
    QTRY_VERIFY(gauge->hasActiveFocus());
    QVERIFY(child(gauge, "deviceItemBatteryFocus")->isVisible());
    QTRY_VERIFY(tip->property("popup").value<QObject *>());
    // The second Tab moves on to the tray box, and the gauge's tip closes.
    QTest::keyClick(m_window, Qt::Key_Tab);
    QTRY_VERIFY(child(cards()[0], "deviceItemCheckTray")->hasActiveFocus());
    QTRY_VERIFY(!tip->property("popup").value<QObject *>());
}

void TestWindow::systemNotice()
{
    QQuickItem *notice = m_window->findChild<QQuickItem *>("systemNotify");
    // The notice starts with the window's own default text; updateSystemNotify replaces it, and an
    // empty string clears it.
    QCOMPARE(notice->property("text").toString(), QStringLiteral("蓝牙未开启"));
    call("updateSystemNotify", "蓝牙设备未开启");
    QCOMPARE(notice->property("text").toString(), QStringLiteral("蓝牙设备未开启"));
    call("updateSystemNotify", "");
    QCOMPARE(notice->property("text").toString(), QString());
}

void TestWindow::clickEmitsTheWholeMap()
{
    QSignalSpy spy(m_window, SIGNAL(updateDeviceProfiles(QString)));
    // A stored profile for another id is kept in every emitted map.
    call("setDeviceProfile", QJsonObject{{"other", QJsonObject{{"tray", true}}}});
    call("registerToIndex", record("a", "A"));
    QTRY_COMPARE(cards().size(), 1);
    // Registering a card with no profile entry sends nothing.
    QCOMPARE(spy.count(), 0);
    QQuickItem *listen = child(cards()[0], "deviceItemCheckListen");
    click(child(listen, "box"));
    QCOMPARE(spy.count(), 1);
    // The expected strings fix the key order: the stored entry first, then the clicked device,
    // with each clicked key added to its object.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral(R"({"other":{"tray":true},"a":{"listen":true}})"));
    QCOMPARE(listen->property("isCheck").toBool(), false); // the binding is not re-evaluated
    QCOMPARE(listen->property("innerValue").toBool(), true);
    click(child(child(cards()[0], "deviceItemCheckTray"), "box"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral(R"({"other":{"tray":true},"a":{"listen":true,"tray":true}})"));
    // A second click returns the box and notifies again.
    QQuickItem *mark = child(child(listen, "box"), "mark");
    // A second click on the same box emits listen false rather than dropping the key.
    QVERIFY(mark->isVisible());
    click(child(listen, "box"));
    QCOMPARE(listen->property("innerValue").toBool(), false);
    QVERIFY(!mark->isVisible());
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral(R"({"other":{"tray":true},"a":{"listen":false,"tray":true}})"));

    // A stored entry that is no object is replaced by one with the clicked key.
    for (const QJsonValue &stored : {QJsonValue(5), QJsonValue("on"), QJsonValue(QJsonArray{1})}) {
        // Each stored value that is no object is replaced; the box is clicked once per round, so
        // its innerValue alternates and the emitted entry follows it.
        call("setDeviceProfile", QJsonObject{{"a", stored}});
        click(child(listen, "box"));
        QCOMPARE(QJsonDocument::fromJson(spy.last().at(0).toString().toUtf8()).object(),
                 QJsonObject({{"a", QJsonObject{{"listen", listen->property("innerValue").toBool()}}}}));
    }
}

void TestWindow::profileBindsTheBoxes()
{
    QSignalSpy spy(m_window, SIGNAL(updateDeviceProfiles(QString)));
    // The profile is set before registering, so the new card reads it when it is created.
    call("setDeviceProfile", QJsonObject{{"a", QJsonObject{{"listen", true}, {"tray", false}}}});
    call("registerToIndex", record("a", "A"));
    QTRY_COMPARE(cards().size(), 1);
    QCOMPARE(child(cards()[0], "deviceItemCheckListen")->property("innerValue").toBool(), true);
    QCOMPARE(child(cards()[0], "deviceItemCheckTray")->property("innerValue").toBool(), false);
    // Creating the card turned the listen box on: the unchanged map is sent once.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(QJsonDocument::fromJson(spy.at(0).at(0).toString().toUtf8()).object(),
             QJsonObject({{"a", QJsonObject{{"listen", true}, {"tray", false}}}}));
    // A new profile map is pushed into the boxes.
    call("setDeviceProfile", QJsonObject{{"a", QJsonObject{{"tray", true}}}});
    // The new map replaces the old one: tray comes on from it and listen, absent from it, goes
    // off.
    QCOMPARE(child(cards()[0], "deviceItemCheckTray")->property("innerValue").toBool(), true);
    QCOMPARE(child(cards()[0], "deviceItemCheckListen")->property("innerValue").toBool(), false);
}

void TestWindow::closingHidesAndTheTrayIconToggles()
{
    // lastWindowClosed must not fire, so closing only hides the window and the application keeps
    // running.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    m_window->close();
    // Lets the close event be handled before checking visibility.
    QCoreApplication::processEvents();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(lastClosed.count(), 0);
    QObject *tray = m_window->findChild<QObject *>("trayWindow");
    QVERIFY(tray);
    // Emit the icon's activated(reason) signal as a click on the icon would.
    const int index = tray->metaObject()->indexOfSignal("activated(QPlatformSystemTrayIcon::ActivationReason)");
    QVERIFY(index >= 0);
    const QMetaMethod activated = tray->metaObject()->method(index);
    int reason = 3; // Trigger
    // Slot 0 is for a return value, null for a signal; slot 1 points at the reason.
    void *args[] = {nullptr, &reason};
    const QMetaObject *owner = activated.enclosingMetaObject();
    const int local = activated.methodIndex() - owner->methodOffset();
    QMetaObject::activate(tray, owner, local, args);
    // The first activation shows the hidden window, and the second hides it again.
    QVERIFY(m_window->isVisible());
    QMetaObject::activate(tray, owner, local, args);
    QVERIFY(!m_window->isVisible());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
