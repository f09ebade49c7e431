import QtQuick 2.12
import QtQuick.Controls 2.12

// The notifications panel's switch: a 24 x 12 track with a round knob, blue
// and to the right when on.
Switch {
    id: control

    width: 24
    height: 12
    padding: 0
    spacing: 0

    contentItem: Item {}

    indicator: Rectangle {
        x: 0
        y: 0
        implicitWidth: 24
        implicitHeight: 12
        radius: 13
        color: control.checked ? "#0069A6" : "#ffffff"
        border.color: control.checked ? "#0069A6" : "#cccccc"

        Rectangle {
            x: control.checked ? parent.width - width : 0
            width: 12
            height: 12
            radius: height / 2
            color: control.down ? "#cccccc" : "#ffffff"
            border.color: control.checked ? (control.down ? "#006199" : "#0069A6") : "#999999"
        }
    }
}
