pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Nivor.Ui

// The hub of the application: share this screen, or reach another device
// with a code or a link; for a signed-in user also the account's own
// devices and the starred VNC devices. Narrow (below 720): one column at
// most 520 wide, the share page pushed once per share; wide: the share
// card and the remote card side by side. What shows only at times is a
// Repeater of at most one, not a Loader: Qt 6.4's Loader refuses a component
// bound to this file.
Item {
    id: home
    objectName: "home"

    property string appVersion
    property AccountSession accountSession: null
    property MyDevices myDevices: null
    property Unattended unattended: null
    property LanguageSetting languageSetting: null
    property AppearanceSetting appearanceSetting: null
    property ActiveShare activeShare: null
    property Remotes remotes: null
    property UpdatesBase updates: null
    property IncomingLinks incomingLinks: null
    property RemoteAskerBase asker: null
    property VncService vnc: null
    // The window's pages, pushed over the home.
    property StackView pages: null

    readonly property alias model: homeModel
    readonly property bool wide: width >= 720
    readonly property bool sharing: homeModel.flow !== null
    readonly property bool signedIn: homeModel.signedIn
    // The share setup's name field, kept across layouts.
    property string shareName: ""

    function say(text: string, ms: int) {
        Messages.show(text, ms)
    }

    function push(component, properties) {
        return pages ? pages.push(component, properties) : null
    }

    // Run also by the sign-in screen's way to get help without signing in.
    function startShare() {
        if (home.activeShare === null || home.sharing)
            return
        if (homeModel.startShare(home.shareName))
            return
        if (home.wide)
            return
        nameAsker.ask(qsTr("Name the person asking will see"),
                      qsTr("The other side sees your name and device before asking to join"), "",
                      function(name) {
                          if (!home || name === null || name.trim() === "")
                              return
                          home.shareName = name
                          homeModel.startShare(name)
                      })
    }

    // Shows sign-in; `then` runs once signed in there, while the home exists.
    function signIn(then) {
        const page = push(signInPage, {session: home.accountSession})
        if (!page)
            return
        page.finished.connect(function(ok) {
            if (!home || !ok)
                return
            homeModel.readAccount()
            if (then)
                then()
        })
        page.helpWithoutAccount.connect(function() { if (home) home.startShare() })
    }

    function afterSignIn(then) {
        if (home.signedIn)
            then()
        else
            signIn(then)
    }

    function openAccount(section) {
        if (!home.signedIn) {
            signIn(null)
            return
        }
        push(accountPage, {session: home.accountSession, myDevices: home.myDevices, unattended: home.unattended,
                           asker: home.asker, section: section || ""})
    }

    function openVncList() {
        afterSignIn(function() { push(vncListPage, {service: home.vnc}) })
    }
    function openVncAdd() {
        afterSignIn(function() { push(vncAddPage, {service: home.vnc}) })
    }
    function openVncDevice(device) {
        afterSignIn(function() { push(vncConnectPage, {service: home.vnc, device: vncDevices.deviceOf(device.id)}) })
    }
    function chooseLanguage() { languagePicker.open() }
    function chooseAppearance() { appearancePicker.open() }
    function openMyDevices() {
        push(myDevicesPage, {myDevices: home.myDevices, asker: home.asker})
    }

    HomeModel {
        id: homeModel
        session: home.accountSession
        myDevices: home.myDevices
        activeShare: home.activeShare
        asker: home.asker
        links: home.incomingLinks
        remotes: home.remotes
        wide: home.wide
        onSharePageWanted: (flow) => home.push(sharePage, {flow: flow})
        onMessage: (text, ms) => home.say(text, ms)
    }
    Component.onCompleted: {
        if (home.shareName === "" && home.activeShare !== null)
            home.shareName = home.activeShare.suggestedName()
        homeModel.readAccount()
        Qt.callLater(homeModel.takeLink) // qmllint disable type
    }

    // The saved VNC devices, read again whenever the home is on top again.
    VncDeviceList {
        id: vncDevices
        service: home.vnc
    }
    Connections {
        target: home.pages
        ignoreUnknownSignals: true
        function onDepthChanged() {
            if (home.pages.depth === 1)
                vncDevices.reload()
        }
    }

    NameAsker {
        id: nameAsker
        host: home
    }

    Component { id: sharePage; SharePage {} }
    Component { id: signInPage; SignInScreen {} }
    Component { id: accountPage; AccountScreen {} }
    Component { id: vncListPage; VncListScreen {} }
    Component { id: vncAddPage; VncAddScreen {} }
    Component { id: vncConnectPage; VncConnectScreen {} }
    Component { id: myDevicesPage; MyDevicesScreen {} }
    LanguagePicker {
        id: languagePicker
        setting: home.languageSetting
    }
    AppearancePicker {
        id: appearancePicker
        setting: home.appearanceSetting
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    Flickable {
        id: scroller
        objectName: "home-scroller"
        anchors.fill: parent
        contentWidth: width
        // Always a little to scroll; the footnote stands at the bottom.
        contentHeight: Math.max(height + 1, column.y + column.implicitHeight + 24 + footnote.implicitHeight + 20)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            readonly property real side: home.wide ? 28 : 20
            width: home.wide ? home.width - 2 * side : Math.min(520, home.width - 2 * side)
            x: (home.width - width) / 2
            y: 16
            spacing: 16

            HomeHeader {
                width: parent.width
                model: homeModel
                languageSetting: home.languageSetting
                appearanceSetting: home.appearanceSetting
                wide: home.wide
                onChooseLanguage: home.chooseLanguage()
                onChooseAppearance: home.chooseAppearance()
                onOpenAccount: home.openAccount("")
            }

            // Hidden while a share runs or a remote tab is open.
            Item {
                width: parent.width
                height: banner.implicitHeight
                visible: banner.shown && !home.sharing && !homeModel.tabsOpen
                UpdateBanner {
                    id: banner
                    width: parent.width
                    updates: home.updates
                }
            }

            EntryNoticeBanner {
                width: parent.width
                myDevices: home.myDevices
                onHistoryWanted: home.openAccount("history")
            }

            // The share card, the permission notice and the remote card.
            Item {
                id: cards
                width: parent.width
                readonly property real gap: 16
                readonly property real leftWidth: home.sharing ? (width - gap) * 14 / 24 : (width - gap) * 10 / 22
                height: home.wide ? Math.max(shareHolder.height, remoteCard.height)
                                  : remoteCard.y + remoteCard.height

                Item {
                    id: shareHolder
                    width: home.wide ? cards.leftWidth : cards.width
                    height: childrenRect.height
                    Repeater {
                        model: 1
                        delegate: home.wide ? wideShare : phoneShare
                    }
                }
                Item {
                    id: narrowNotice
                    y: shareHolder.height + (height > 0 ? cards.gap : 0)
                    width: cards.width
                    height: childrenRect.height
                    Repeater {
                        model: !home.wide && home.activeShare !== null && home.activeShare.permissions !== undefined ? 1 : 0
                        delegate: PermissionNotice {
                            width: narrowNotice.width
                            facade: home.activeShare.permissions
                        }
                    }
                }
                RemoteCard {
                    id: remoteCard
                    x: home.wide ? cards.leftWidth + cards.gap : 0
                    y: home.wide ? 0 : narrowNotice.y + narrowNotice.height + cards.gap
                    width: home.wide ? cards.width - x : cards.width
                    asker: home.asker
                    signedIn: home.signedIn
                    wide: home.wide
                    sharing: home.sharing
                    opacity: home.wide && home.sharing ? 0.55 : 1
                    enabled: !(home.wide && home.sharing)
                }
            }

            MyDevicesSection {
                width: parent.width
                visible: home.signedIn && devices.length > 0
                // The words are made in C++: remade when the language changes.
                devices: home.signedIn ? (Qt.uiLanguage, homeModel.ownDevices) : []
                asker: home.asker
                wide: home.wide
                onSeeAll: home.openMyDevices()
            }
            StarredVncSection {
                width: parent.width
                visible: home.signedIn && home.vnc !== null
                devices: vncDevices.loaded ? vncDevices.devices : []
                onSeeAll: home.openVncList()
                onAdd: home.openVncAdd()
                onOpenDevice: (device) => home.openVncDevice(device)
            }
        }

        HomeFootnote {
            id: footnote
            x: column.x
            width: column.width
            y: Math.max(column.y + column.implicitHeight + 24, scroller.height - implicitHeight - 20)
            appVersion: home.appVersion
            licences: homeModel.codeLicenses
        }
    }

    Component {
        id: phoneShare
        PhoneShareCard {
            width: shareHolder.width
            available: !home.sharing
            onStart: home.startShare()
        }
    }

    Component {
        id: wideShare
        HomeCard {
            id: shareCard
            objectName: "home-share-card"
            width: shareHolder.width
            accent: !home.sharing
            highlighted: home.sharing
            tinted: home.sharing

            // While a share runs: its panel, whose actions stay in sight.
            Repeater {
                model: home.sharing ? 1 : 0
                delegate: ShareFlowPanel {
                    id: panel
                    width: shareCard.contentWidth
                    flow: homeModel.flow
                    ground: shareCard.color
                    groundSide: shareCard.padding - shareCard.border.width
                    // Moves with the scrolling and with what stands above the cards.
                    visibleBottom: (scroller.contentY, scroller.height, cards.y,
                                    panel.mapFromItem(scroller, 0, scroller.height).y)
                }
            }
            // Otherwise the setup.
            Column {
                id: shareSetup
                width: parent.width
                visible: !home.sharing
                spacing: 14

                ShareCardTitle { width: parent.width }
                // The label in the colour for content on the accent colour.
                Column {
                    width: parent.width
                    visible: !homeModel.fromAccount
                    spacing: 6
                    NivorText {
                        width: parent.width
                        textStyle: "labelLarge"
                        color: Theme.colors.onAccent
                        text: qsTr("Name the person asking will see")
                    }
                    NivorTextField {
                        objectName: "share-name"
                        Accessible.name: objectName
                        width: parent.width
                        overAccent: true
                        text: home.shareName
                        onTextChanged: home.shareName = text
                        onAccepted: home.startShare()
                    }
                }
                HelpText {
                    width: parent.width
                    visible: !homeModel.fromAccount
                    color: Theme.colors.onAccentMuted
                    text: homeModel.thisOs + " · Nivor " + home.appVersion + qsTr(" · only this is shown to the other side, never an IP or location")
                }
                Repeater {
                    model: !home.sharing && home.activeShare !== null && home.activeShare.permissions !== undefined ? 1 : 0
                    delegate: PermissionNotice {
                        width: shareSetup.width
                        facade: home.activeShare.permissions
                    }
                }
                NivorButton {
                    objectName: "home-share-start"
                    Accessible.name: objectName
                    Accessible.description: text
                    width: parent.width
                    kind: NivorButton.Filled
                    overAccent: true
                    enabled: home.activeShare !== null && (homeModel.fromAccount || home.shareName.trim() !== "")
                    text: qsTr("Create a QR and 12-digit code")
                    onClicked: home.startShare()
                }
                // The line above goes with the section.
                Repeater {
                    model: home.signedIn && home.unattended !== null ? 1 : 0
                    delegate: Column {
                        width: shareSetup.width
                        visible: unattendedSection.model.available
                        spacing: shareSetup.spacing
                        Rectangle {
                            width: parent.width
                            height: 1
                            color: Theme.colors.onAccentMuted
                            opacity: 0.4
                        }
                        UnattendedSection {
                            id: unattendedSection
                            width: parent.width
                            unattended: home.unattended
                            compact: true
                            overAccent: true
                            stack: home.pages
                        }
                    }
                }
            }
        }
    }
}
