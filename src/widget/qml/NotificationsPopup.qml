import QtQuick 2.12
import QtQuick.Controls 2.12

// The notifications panel, published to this page as "notificationsPopup",
// over the switches of "notificationsManager". The application switch takes
// effect only with "Ok"; a flip not applied is dropped when the panel closes.
Item {
    id: root

    readonly property bool isMac: Qt.platform.os === "osx"

    Loader {
        id: loader
        objectName: "loader"
        anchors.fill: parent
        active: false
        sourceComponent: panel
    }

    // The context is complete only after the page was created.
    Timer {
        interval: 50
        repeat: true
        running: !loader.active
        onTriggered: {
            if (typeof notificationsManager !== "undefined" && notificationsManager)
                loader.active = true
        }
    }

    Component {
        id: panel

        Image {
            id: background
            objectName: "background"

            readonly property bool changeable: notificationsManager.systemNotificationChangeable

            anchors.fill: parent
            anchors.bottomMargin: changeable ? 0 : 23
            source: changeable ? "qrc:///gfx/mainwindow/tooltip-white-bg.png"
                               : "qrc:///gfx/mainwindow/tooltip-white-bg-small.png"

            // The switch shows what is in effect whenever the panel opens and
            // whenever the switch changes elsewhere (the settings window).
            function showStoredSwitch() {
                appLvlSwitch.checked = notificationsManager.appNotificationsEnabled
            }
            Connections {
                target: notificationsManager
                function onAppNotificationsEnabledChanged() { background.showStoredSwitch() }
            }
            Connections {
                target: notificationsPopup
                function onShown() { background.showStoredSwitch() }
            }

            Item {
                id: container
                anchors.fill: parent
                anchors.topMargin: 6
                anchors.bottomMargin: 12
                anchors.leftMargin: 9
                anchors.rightMargin: 9

                Text {
                    id: notificationsLabel
                    objectName: "notificationsLabel"
                    anchors.top: parent.top
                    anchors.topMargin: 14
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    text: "NOTIFICATIONS"
                    color: "#0069A6"
                    font.bold: true
                    font.pixelSize: 8
                    font.kerning: !root.isMac
                    font.letterSpacing: root.isMac ? 0 : 1
                }

                Column {
                    id: contentColumn
                    objectName: "contentColumn"
                    spacing: 14
                    anchors.top: notificationsLabel.bottom
                    anchors.topMargin: 11
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.rightMargin: 4

                    Row {
                        id: systemLvlNotificationsRow
                        objectName: "systemLvlNotificationsRow"
                        height: 12
                        spacing: 7
                        visible: background.changeable

                        Image {
                            width: 14
                            height: 12
                            source: "qrc:/gfx/mainwindow/system-notifications-icon.png"
                        }
                        Text {
                            text: "System level Notifications"
                            color: "#1C1C1C"
                            font.pixelSize: 10
                            font.kerning: !root.isMac
                            font.letterSpacing: root.isMac ? 0 : 1
                        }
                        NotificationSwitch {
                            id: systemLvlSwitch
                            objectName: "systemLvlSwitch"
                            checkable: false
                            checked: notificationsManager.systemNotificationsEnabled
                            onClicked: notificationsManager.requestSystemNotificationsInfoPopup()
                        }
                    }

                    Row {
                        id: appLvlNotificationsRow
                        objectName: "appLvlNotificationsRow"
                        height: 12
                        spacing: 7

                        Item {
                            width: 14
                            height: 12
                            Image {
                                anchors.centerIn: parent
                                width: 7
                                height: 10
                                source: "qrc:///gfx/mainwindow/app-notifications-icon.png"
                            }
                        }
                        Text {
                            objectName: "appLvlText"
                            width: 124
                            height: 12
                            text: "App level Notifications"
                            color: "#1C1C1C"
                            font.pixelSize: 10
                            // Wide system fonts shrink to the room left by the switch.
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 7
                            font.kerning: !root.isMac
                            font.letterSpacing: root.isMac ? 0 : 1
                        }
                        NotificationSwitch {
                            id: appLvlSwitch
                            objectName: "appLvlSwitch"
                            checkable: true
                            Component.onCompleted: checked = notificationsManager.appNotificationsEnabled
                        }
                    }
                }

                Rectangle {
                    id: okButton
                    objectName: "okButton"
                    width: 63
                    height: 22
                    radius: height / 2
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 9
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#003553" }
                        GradientStop { position: 1; color: "#0069A6" }
                    }

                    Text {
                        anchors.centerIn: parent
                        text: "Ok"
                        color: "white"
                        font.bold: true
                        font.pixelSize: 12
                        font.kerning: !root.isMac
                        font.letterSpacing: root.isMac ? 0 : 1
                    }

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: containsMouse ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            notificationsManager.appNotificationsEnabled = appLvlSwitch.checked
                            notificationsPopup.hide()
                        }
                    }
                }
            }
        }
    }
}
