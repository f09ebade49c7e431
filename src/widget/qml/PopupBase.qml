import QtQuick 2.12
import QtGraphicalEffects 1.0

// The card of a PopupSheet, published to this page as "sheet". The view's
// clear colour is the veil over the parent; the card sits in its middle.
Item {
    id: root

    // A loader by name reports Ready for a family the system lacks, so its
    // presence is asked of the font database as well.
    FontLoader {
        id: fontLoader
        name: "Segoe UI"
        onStatusChanged: if (status === FontLoader.Error) name = "Verdana"
        Component.onCompleted: {
            if (status === FontLoader.Error || Qt.fontFamilies().indexOf(name) < 0)
                name = "Verdana"
        }
    }

    // Where nothing composes windows the sheet cannot be see-through (its
    // see-through parts would be black): the window behind it is drawn here
    // instead, as it was when the sheet opened, without a veil.
    Image {
        objectName: "backdrop"
        anchors.fill: parent
        source: sheet.backdropSource
        visible: sheet.backdropSource !== ""
        cache: false
    }

    // The card paints itself as well as through its shadow: the software
    // renderer draws no shadow, and the card must show there too.
    DropShadow {
        anchors.fill: popupBackground
        source: popupBackground
        verticalOffset: 4
        radius: 10
        samples: 17
        color: "black"
    }

    Rectangle {
        id: popupBackground
        objectName: "popupBackground"

        readonly property real minimumWidth: 300

        anchors.centerIn: parent
        width: Math.max(messageText.contentWidth + 2 * 40, minimumWidth)
        height: contentColumn.height + 65
        color: "white"
    }

    // The page's pictures are its own, never shared through Qt Quick's
    // process-wide cache: a picture another sheet still shows would outlive
    // this page, and with it the texture this view made of it (PopupSheet.cpp).
    Image {
        id: popupCloseIcon
        objectName: "popupCloseIcon"
        source: "qrc:///gfx/widgets/popupCloseIcon.svg"
        width: 12
        height: 12
        sourceSize: Qt.size(24, 24)
        cache: false
        anchors.top: popupBackground.top
        anchors.topMargin: 12
        anchors.right: popupBackground.right
        anchors.rightMargin: 12
        visible: !sheet.answerRequired

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: containsMouse ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: sheet.performCloseAction()
        }
    }

    Column {
        id: contentColumn
        objectName: "contentColumn"
        spacing: 12
        anchors.top: popupBackground.top
        anchors.topMargin: 35
        anchors.horizontalCenter: popupBackground.horizontalCenter
        // The card's inner width: the message's wrapped width, and never so
        // narrow that a title over a short message breaks into single words.
        width: popupBackground.width - 2 * 40

        Image {
            id: icon
            objectName: "icon"
            width: 29
            height: 29
            sourceSize: Qt.size(58, 58)
            anchors.horizontalCenter: parent.horizontalCenter
            source: sheet.iconSource
            visible: sheet.iconSource !== ""
            cache: false
        }

        Text {
            id: titleText
            objectName: "titleText"
            width: parent.width
            text: sheet.titleText
            textFormat: Text.PlainText
            visible: text !== ""
            color: "#FF0000"
            font.bold: true
            font.kerning: true
            font.family: fontLoader.name
            horizontalAlignment: Text.AlignHCenter
            renderType: Text.NativeRendering
            wrapMode: Text.WordWrap
        }

        Text {
            id: messageText
            objectName: "messageText"
            width: 350
            anchors.horizontalCenter: parent.horizontalCenter
            text: sheet.infoText
            // Plain unless the caller built the markup itself.
            textFormat: sheet.infoTextIsMarkup ? Text.StyledText : Text.PlainText
            visible: text !== ""
            color: "#333333"
            font.kerning: true
            font.family: fontLoader.name
            horizontalAlignment: Text.AlignHCenter
            renderType: Text.NativeRendering
            wrapMode: Text.WordWrap
        }

        Item {
            width: 1
            height: 1
        }

        Row {
            id: buttonsRow
            objectName: "buttonsRow"
            spacing: 20
            anchors.horizontalCenter: parent.horizontalCenter

            KivoButton {
                id: secondaryOptionButton
                objectName: "secondaryOptionButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: sheet.secondaryActionText !== ""
                backgroundColor: "#0069A6"
                flat: !sheet.areButtonsEqual
                hasFocus: activeFocus
                textItem.text: sheet.secondaryActionText
                textItem.color: sheet.areButtonsEqual ? "#FFFFFF" : "#333333"
                textItem.font.bold: true
                Keys.onRightPressed: root.moveFocus(primaryOptionButton, extraOptionButton)
                Keys.onTabPressed: root.moveFocus(primaryOptionButton, extraOptionButton)
                Keys.onLeftPressed: root.moveFocus(extraOptionButton, primaryOptionButton)
                onClicked: sheet.performSecondaryAction()
            }

            KivoButton {
                id: primaryOptionButton
                objectName: "primaryOptionButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: sheet.primaryActionText !== ""
                backgroundColor: "#0069A6"
                hasFocus: activeFocus
                textItem.text: sheet.primaryActionText
                textItem.color: "#FFFFFF"
                textItem.font.bold: true
                textItem.font.kerning: true
                textItem.font.family: fontLoader.name
                Keys.onRightPressed: root.moveFocus(extraOptionButton, secondaryOptionButton)
                Keys.onTabPressed: root.moveFocus(extraOptionButton, secondaryOptionButton)
                Keys.onLeftPressed: root.moveFocus(secondaryOptionButton, extraOptionButton)
                onClicked: sheet.performPrimaryAction()
            }

            KivoButton {
                id: extraOptionButton
                objectName: "extraOptionButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: sheet.extraActionText !== ""
                backgroundColor: "#0069A6"
                hasFocus: activeFocus
                textItem.text: sheet.extraActionText
                textItem.color: "#FFFFFF"
                textItem.font.bold: true
                textItem.font.kerning: true
                textItem.font.family: fontLoader.name
                Keys.onRightPressed: root.moveFocus(secondaryOptionButton, primaryOptionButton)
                Keys.onTabPressed: root.moveFocus(secondaryOptionButton, primaryOptionButton)
                Keys.onLeftPressed: root.moveFocus(primaryOptionButton, secondaryOptionButton)
                onClicked: sheet.performExtraAction()
            }
        }
    }

    // Focus moves to the first choice that is shown; with neither shown it stays.
    function moveFocus(first, second) {
        if (first.visible)
            first.forceActiveFocus()
        else if (second.visible)
            second.forceActiveFocus()
    }

    Component.onCompleted: {
        if (primaryOptionButton.visible)
            primaryOptionButton.forceActiveFocus()
        else
            moveFocus(secondaryOptionButton, extraOptionButton)
    }
}
