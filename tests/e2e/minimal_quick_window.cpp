// The floor of a Qt Quick application's start and memory: one window with one
// line of text, made as Velmora makes its windows (a QML engine, a component,
// a QQuickWindow), and nothing else.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { implicitWidth: 580; implicitHeight: 390\n"
                      " Text { anchors.centerIn: parent; text: \"A minimal Qt Quick window\" } }\n",
                      QUrl());
    auto *view = qobject_cast<QQuickItem *>(component.create());
    if (!view)
        return 1;
    QQuickWindow window;
    window.setTitle(QStringLiteral("Minimal Qt Quick window"));
    view->setParentItem(window.contentItem());
    window.resize(580, 390);
    window.show();
    return app.exec();
}
