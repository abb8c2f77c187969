import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nivor.Ui

// The strip that tells of a newer version: install it, put the banner away,
// or follow the installation. Takes no room without an offer or once closed.
Item {
    id: banner
    property UpdatesBase updates: null

    readonly property bool shown: updates !== null && updates.hasOffer && !updates.closed
    readonly property bool installing: shown && updates.installing
    readonly property string note: !shown ? ""
        : updates.failed ? qsTr("The update did not start. Try again.")
        : updates.installing ? qsTr("Downloading… %1%").arg(Math.round(updates.progress * 100))
        : ""

    visible: shown
    implicitHeight: shown ? strip.implicitHeight + 16 : 0
    implicitWidth: strip.implicitWidth

    Rectangle {
        id: strip
        objectName: "update-banner"
        width: parent.width
        implicitHeight: row.implicitHeight + 24
        implicitWidth: row.implicitWidth + 32
        radius: Theme.measures.cardRadius
        color: Theme.colors.accentSoft
        border.width: 1
        border.color: Theme.colors.accentSoftBorder
        Accessible.role: Accessible.Grouping
        Accessible.name: objectName

        // Narrow: the Update button goes below the texts, so they keep room.
        readonly property bool narrow: width < 420

        GridLayout {
            id: row
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                      leftMargin: 16; rightMargin: 8 }
            columns: 4
            rowSpacing: 8
            columnSpacing: 12

            Canvas {
                id: icon
                Layout.row: 0
                Layout.column: 0
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                Layout.alignment: Qt.AlignVCenter
                property color ink: Theme.colors.accentStrong
                onInkChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = ink
                    ctx.lineWidth = 2.2
                    ctx.lineCap = "round"
                    ctx.lineJoin = "round"
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 1.5, 0, 2 * Math.PI)
                    ctx.stroke()
                    ctx.beginPath()
                    ctx.moveTo(width / 2, 7); ctx.lineTo(width / 2, height - 8)
                    ctx.moveTo(width / 2 - 5, height - 13); ctx.lineTo(width / 2, height - 8)
                    ctx.lineTo(width / 2 + 5, height - 13)
                    ctx.stroke()
                }
            }

            ColumnLayout {
                Layout.row: 0
                Layout.column: 1
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 4
                NivorText {
                    objectName: "update-title"
                    Layout.fillWidth: true
                    text: banner.shown ? qsTr("Nivor %1 is ready").arg(banner.updates.offerVersion) : ""
                    textFormat: Text.PlainText
                    textStyle: "titleMedium"
                    color: Theme.colors.text
                    wrapMode: Text.Wrap
                }
                NivorText {
                    objectName: "update-note"
                    Layout.fillWidth: true
                    visible: banner.note !== ""
                    text: banner.note
                    textStyle: "bodySmall"
                    color: banner.shown && banner.updates.failed ? Theme.colors.dangerText : Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }
                ProgressBar {
                    id: progress
                    objectName: "update-progress"
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    visible: banner.installing
                    from: 0
                    to: 1
                    value: banner.installing ? banner.updates.progress : 0
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        // Seen even while empty, on the banner's tint.
                        color: Qt.rgba(Theme.colors.accentStrong.r, Theme.colors.accentStrong.g,
                                       Theme.colors.accentStrong.b, 0.22)
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: progress.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: Theme.colors.primary
                        }
                    }
                }
            }

            NivorButton {
                objectName: "update-install"
                Layout.row: strip.narrow ? 1 : 0
                Layout.column: strip.narrow ? 1 : 2
                Layout.alignment: strip.narrow ? Qt.AlignLeft : Qt.AlignVCenter
                Layout.minimumHeight: 44
                implicitHeight: 44
                text: qsTr("Update")
                enabled: !banner.installing
                onClicked: banner.updates.install()
            }

            Button {
                id: closeButton
                objectName: "update-close"
                Layout.row: 0
                Layout.column: 3
                Layout.alignment: strip.narrow ? Qt.AlignTop : Qt.AlignVCenter
                implicitWidth: 44
                implicitHeight: 44
                enabled: !banner.installing
                opacity: enabled ? 1 : 0.45
                Accessible.name: objectName
                // The tooltip's text.
                readonly property string tip: qsTr("Later")
                Accessible.description: tip
                hoverEnabled: true
                PlainToolTip {
                    visible: closeButton.hovered
                    delay: 400
                    text: closeButton.tip
                }
                onClicked: banner.updates.close()
                contentItem: Item {
                    Repeater {
                        model: [45, -45]
                        Rectangle {
                            required property int modelData
                            anchors.centerIn: parent
                            width: 16
                            height: 2
                            radius: 1
                            rotation: modelData
                            color: Theme.colors.textSecondary
                        }
                    }
                }
                background: Rectangle {
                    radius: 10
                    color: closeButton.down ? Theme.colors.surfaceMuted : "transparent"
                }
            }
        }
    }
}
