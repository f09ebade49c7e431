import QtQuick 2.12

// A caption on a coloured (or flat) rectangle; Return and Enter act as a click
// while it has the keyboard focus.
Rectangle {
    id: root

    readonly property real minimumWidth: 60
    property bool flat: false
    property color backgroundColor: "#FFFFFF"
    property bool hasFocus: false
    property alias textItem: contentText

    signal clicked()

    width: Math.max(contentText.width + 2 * 11, minimumWidth)
    height: contentText.height + 2 * 4
    color: flat ? "transparent" : (mouseArea.containsMouse ? Qt.darker(backgroundColor) : backgroundColor)
    border.width: hasFocus ? 1.5 : 0
    border.color: Qt.darker(backgroundColor)

    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    Text {
        id: contentText
        anchors.centerIn: parent
        antialiasing: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        renderType: Text.NativeRendering
        elide: Text.ElideRight
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: containsMouse ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
