<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>Gallery</name>
    <message>
        <source>VNC device list</source>
        <translation>ລາຍການອຸປະກອນ VNC</translation>
    </message>
    <message>
        <source>No device saved yet</source>
        <translation>ຍັງບໍ່ມີອຸປະກອນທີ່ບັນທຶກໄວ້</translation>
    </message>
    <message>
        <source>Saved devices, two starred</source>
        <translation>ອຸປະກອນທີ່ບັນທຶກໄວ້, ຕິດດາວສອງເຄື່ອງ</translation>
    </message>
    <message>
        <source>Saved devices in a narrow window</source>
        <translation>ອຸປະກອນທີ່ບັນທຶກໄວ້ໃນໜ້າຕ່າງແຄບ</translation>
    </message>
    <message>
        <source>VNC add page</source>
        <translation>ໜ້າເພີ່ມອຸປະກອນ VNC</translation>
    </message>
    <message>
        <source>A new device on the local network</source>
        <translation>ອຸປະກອນໃໝ່ໃນເຄືອຂ່າຍພາຍໃນ</translation>
    </message>
    <message>
        <source>Editing, an internet address</source>
        <translation>ກຳລັງແກ້ໄຂ, ທີ່ຢູ່ເທິງອິນເຕີເນັດ</translation>
    </message>
    <message>
        <source>Wide window, a VPN address</source>
        <translation>ໜ້າຕ່າງກວ້າງ, ທີ່ຢູ່ VPN</translation>
    </message>
    <message>
        <source>VNC connect page</source>
        <translation>ໜ້າເຊື່ອມຕໍ່ VNC</translation>
    </message>
    <message>
        <source>A Mac: user name and password</source>
        <translation>Mac: ຊື່ຜູ້ໃຊ້ ແລະ ລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>ກຳລັງເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>The sign-in was refused</source>
        <translation>ການເຂົ້າສູ່ລະບົບຖືກປະຕິເສດ</translation>
    </message>
    <message>
        <source>VNC session</source>
        <translation>ເຊດຊັນ VNC</translation>
    </message>
    <message>
        <source>The picture and its connection facts</source>
        <translation>ພາບ ແລະ ຂໍ້ມູນການເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>The tools open, two sessions</source>
        <translation>ເປີດເຄື່ອງມື, ມີສອງເຊດຊັນ</translation>
    </message>
    <message>
        <source>The server closed the session</source>
        <translation>ເຊີບເວີປິດເຊດຊັນ</translation>
    </message>
    <message>
        <source>A device name, checked when connecting</source>
        <translation>ຊື່ອຸປະກອນ ກວດສອບເມື່ອເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>An address that is not one device</source>
        <translation>ທີ່ຢູ່ທີ່ບໍ່ແມ່ນອຸປະກອນເຄື່ອງດຽວ</translation>
    </message>
</context>
<context>
    <name>VncAddCard</name>
    <message>
        <source>Add device</source>
        <translation>ເພີ່ມອຸປະກອນ</translation>
    </message>
</context>
<context>
    <name>VncAddScreen</name>
    <message>
        <source>Edit device</source>
        <translation>ແກ້ໄຂອຸປະກອນ</translation>
    </message>
    <message>
        <source>Add device</source>
        <translation>ເພີ່ມອຸປະກອນ</translation>
    </message>
    <message>
        <source>The other device must have a VNC server on, or Screen Sharing on if it's a Mac</source>
        <translation>ອຸປະກອນອີກເຄື່ອງຕ້ອງເປີດເຊີບເວີ VNC ໄວ້, ຫຼື ເປີດການແບ່ງປັນໜ້າຈໍໄວ້ຖ້າເປັນ Mac</translation>
    </message>
    <message>
        <source>Device name</source>
        <translation>ຊື່ອຸປະກອນ</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>ທີ່ຢູ່</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>ພອດ</translation>
    </message>
    <message>
        <source>VPN address, OK to use</source>
        <translation>ທີ່ຢູ່ VPN, ໃຊ້ໄດ້</translation>
    </message>
    <message>
        <source>LAN address, OK to use</source>
        <translation>ທີ່ຢູ່ໃນເຄືອຂ່າຍ LAN, ໃຊ້ໄດ້</translation>
    </message>
    <message>
        <source>This is a device name. Nivor checks that it's a local address when you connect.</source>
        <translation>ນີ້ແມ່ນຊື່ອຸປະກອນ. Nivor ຈະກວດວ່າເປັນທີ່ຢູ່ພາຍໃນເມື່ອທ່ານເຊື່ອມຕໍ່.</translation>
    </message>
    <message>
        <source>This address is on the internet. Nivor connects VNC only within a local network or VPN, because VNC isn't encrypted. If the device is elsewhere, join the VPN first and use its VPN address instead.</source>
        <translation>ທີ່ຢູ່ນີ້ຢູ່ເທິງອິນເຕີເນັດ. Nivor ເຊື່ອມຕໍ່ VNC ສະເພາະພາຍໃນເຄືອຂ່າຍພາຍໃນ ຫຼື VPN ເທົ່ານັ້ນ, ເພາະ VNC ບໍ່ໄດ້ເຂົ້າລະຫັດ. ຖ້າອຸປະກອນຢູ່ບ່ອນອື່ນ, ໃຫ້ເຂົ້າ VPN ກ່ອນ ແລ້ວໃຊ້ທີ່ຢູ່ VPN ຂອງອຸປະກອນແທນ.</translation>
    </message>
    <message>
        <source>This address is not the address of a single device. Enter the other device's address.</source>
        <translation>ທີ່ຢູ່ນີ້ບໍ່ແມ່ນທີ່ຢູ່ຂອງອຸປະກອນເຄື່ອງດຽວ. ໃສ່ທີ່ຢູ່ຂອງອຸປະກອນອີກເຄື່ອງ.</translation>
    </message>
    <message>
        <source>Device type</source>
        <translation>ປະເພດອຸປະກອນ</translation>
    </message>
    <message>
        <source>Mac (Screen Sharing)</source>
        <translation>Mac (ການແບ່ງປັນໜ້າຈໍ)</translation>
    </message>
    <message>
        <source>Sign in with the user name and password of an account on that Mac</source>
        <translation>ເຂົ້າສູ່ລະບົບດ້ວຍຊື່ຜູ້ໃຊ້ ແລະ ລະຫັດຜ່ານຂອງບັນຊີໃນ Mac ເຄື່ອງນັ້ນ</translation>
    </message>
    <message>
        <source>Another device with a VNC server</source>
        <translation>ອຸປະກອນອື່ນທີ່ມີເຊີບເວີ VNC</translation>
    </message>
    <message>
        <source>Such as Windows or Linux with TightVNC or RealVNC installed. Use the VNC password set in that program.</source>
        <translation>ເຊັ່ນ Windows ຫຼື Linux ທີ່ຕິດຕັ້ງ TightVNC ຫຼື RealVNC ໄວ້. ໃຊ້ລະຫັດຜ່ານ VNC ທີ່ຕັ້ງໄວ້ໃນໂປຣແກຣມນັ້ນ.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>ບັນທຶກ</translation>
    </message>
    <message>
        <source>Delete this device</source>
        <translation>ລຶບອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>The device list is kept on this device only</source>
        <translation>ລາຍການອຸປະກອນເກັບໄວ້ໃນອຸປະກອນນີ້ເທົ່ານັ້ນ</translation>
    </message>
</context>
<context>
    <name>VncConnectScreen</name>
    <message>
        <source>VNC doesn't encrypt the picture or what you type. Others on the same network could watch. Use it only on networks you trust, or over a VPN.</source>
        <translation>VNC ບໍ່ໄດ້ເຂົ້າລະຫັດພາບ ຫຼື ສິ່ງທີ່ທ່ານພິມ. ຄົນອື່ນໃນເຄືອຂ່າຍດຽວກັນອາດເບິ່ງໄດ້. ໃຊ້ສະເພາະໃນເຄືອຂ່າຍທີ່ທ່ານໄວ້ໃຈ, ຫຼື ຜ່ານ VPN.</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>ກຳລັງເຊື່ອມຕໍ່…</translation>
    </message>
    <message>
        <source>User name on the Mac</source>
        <translation>ຊື່ຜູ້ໃຊ້ໃນ Mac</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>ລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>VNC password</source>
        <translation>ລະຫັດຜ່ານ VNC</translation>
    </message>
    <message>
        <source>The password of this account on that Mac, not a Nivor password</source>
        <translation>ລະຫັດຜ່ານຂອງບັນຊີນີ້ໃນ Mac ເຄື່ອງນັ້ນ, ບໍ່ແມ່ນລະຫັດຜ່ານ Nivor</translation>
    </message>
    <message>
        <source>If that device has no password, leave this empty</source>
        <translation>ຖ້າອຸປະກອນນັ້ນບໍ່ມີລະຫັດຜ່ານ, ໃຫ້ປະຫວ່າງໄວ້</translation>
    </message>
    <message>
        <source>Remember the password on this device</source>
        <translation>ຈື່ລະຫັດຜ່ານໄວ້ໃນອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>A remembered password stays in this device's keyring and is never sent to Nivor's servers</source>
        <translation>ລະຫັດຜ່ານທີ່ຈື່ໄວ້ຈະຢູ່ໃນພວງກະແຈຂອງອຸປະກອນນີ້ ແລະ ບໍ່ຖືກສົ່ງໄປຫາເຊີບເວີຂອງ Nivor</translation>
    </message>
    <message>
        <source>Nivor doesn't keep this password. Enter it each time you connect.</source>
        <translation>Nivor ບໍ່ເກັບລະຫັດຜ່ານນີ້. ໃສ່ລະຫັດຜ່ານທຸກເທື່ອທີ່ເຊື່ອມຕໍ່.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>ເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>Edit this device</source>
        <translation>ແກ້ໄຂອຸປະກອນນີ້</translation>
    </message>
</context>
<context>
    <name>VncDevice</name>
    <message>
        <source> · Mac (Screen Sharing)</source>
        <translation> · Mac (ການແບ່ງປັນໜ້າຈໍ)</translation>
    </message>
</context>
<context>
    <name>VncDeviceCard</name>
    <message>
        <source>Remove the star</source>
        <translation>ເອົາດາວອອກ</translation>
    </message>
    <message>
        <source>Star, to show it on home</source>
        <translation>ຕິດດາວເພື່ອສະແດງຢູ່ໜ້າຫຼັກ</translation>
    </message>
</context>
<context>
    <name>VncListScreen</name>
    <message>
        <source>LAN or VPN devices</source>
        <translation>ອຸປະກອນໃນ LAN ຫຼື VPN</translation>
    </message>
    <message>
        <source>Connect with VNC to a device on the same network or already joined over VPN, such as a Mac with Screen Sharing on</source>
        <translation>ເຊື່ອມຕໍ່ດ້ວຍ VNC ກັບອຸປະກອນໃນເຄືອຂ່າຍດຽວກັນ ຫຼື ທີ່ເຂົ້າຮ່ວມຜ່ານ VPN ແລ້ວ, ເຊັ່ນ Mac ທີ່ເປີດການແບ່ງປັນໜ້າຈໍໄວ້</translation>
    </message>
    <message>
        <source>Only local addresses work, such as 192.168.x.x, 10.x.x.x or a VPN address like Tailscale (100.x.x.x), because VNC isn't encrypted</source>
        <translation>ໃຊ້ໄດ້ສະເພາະທີ່ຢູ່ພາຍໃນ ເຊັ່ນ 192.168.x.x, 10.x.x.x ຫຼື ທີ່ຢູ່ VPN ຄື Tailscale (100.x.x.x), ເພາະ VNC ບໍ່ໄດ້ເຂົ້າລະຫັດ</translation>
    </message>
</context>
<context>
    <name>VncSessionScreen</name>
    <message>
        <source>Waiting for the picture from the other device…</source>
        <translation>ກຳລັງລໍຖ້າພາບຈາກອຸປະກອນອີກເຄື່ອງ…</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>ອຸປະກອນ</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>ເສັ້ນທາງ</translation>
    </message>
    <message>
        <source>Direct VNC</source>
        <translation>VNC ໂດຍກົງ</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>ທີ່ຢູ່</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>ເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>Account %1</source>
        <translation>ບັນຊີ %1</translation>
    </message>
    <message>
        <source>Screen size</source>
        <translation>ຂະໜາດໜ້າຈໍ</translation>
    </message>
    <message>
        <source>New pictures</source>
        <translation>ພາບໃໝ່</translation>
    </message>
    <message>
        <source>%1 per second</source>
        <translation>%1 ຕໍ່ວິນາທີ</translation>
    </message>
    <message>
        <source>Not encrypted, unlike Nivor sessions, which are end-to-end encrypted</source>
        <translation>ບໍ່ໄດ້ເຂົ້າລະຫັດ, ຕ່າງຈາກເຊດຊັນ Nivor ທີ່ເຂົ້າລະຫັດແຕ່ຕົ້ນທາງເຖິງປາຍທາງ</translation>
    </message>
    <message>
        <source>Switch devices and displays</source>
        <translation>ສະຫຼັບອຸປະກອນ ແລະ ໜ້າຈໍ</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>ສະຫຼັບພາສາ</translation>
    </message>
    <message>
        <source>Special keys</source>
        <translation>ປຸ່ມພິເສດ</translation>
    </message>
    <message>
        <source>Connection info</source>
        <translation>ຂໍ້ມູນການເຊື່ອມຕໍ່</translation>
    </message>
</context>
<context>
    <name>VncTexts</name>
    <message>
        <source>This address is on the internet. Nivor connects VNC only within a local network or VPN.</source>
        <translation>ທີ່ຢູ່ນີ້ຢູ່ເທິງອິນເຕີເນັດ. Nivor ເຊື່ອມຕໍ່ VNC ສະເພາະພາຍໃນເຄືອຂ່າຍພາຍໃນ ຫຼື VPN ເທົ່ານັ້ນ.</translation>
    </message>
    <message>
        <source>This address is not the address of a single device.</source>
        <translation>ທີ່ຢູ່ນີ້ບໍ່ແມ່ນທີ່ຢູ່ຂອງອຸປະກອນເຄື່ອງດຽວ.</translation>
    </message>
    <message>
        <source>Couldn't find this device. Check the name or address again.</source>
        <translation>ບໍ່ພົບອຸປະກອນນີ້. ກວດຊື່ ຫຼື ທີ່ຢູ່ອີກຄັ້ງ.</translation>
    </message>
    <message>
        <source>Couldn't connect to this device. Check that VNC or Screen Sharing is on and that it's on the same network.</source>
        <translation>ເຊື່ອມຕໍ່ກັບອຸປະກອນນີ້ບໍ່ໄດ້. ກວດວ່າເປີດ VNC ຫຼື ການແບ່ງປັນໜ້າຈໍໄວ້ ແລະ ຢູ່ໃນເຄືອຂ່າຍດຽວກັນ.</translation>
    </message>
    <message>
        <source>The other device is not a VNC server.</source>
        <translation>ອຸປະກອນອີກເຄື່ອງບໍ່ແມ່ນເຊີບເວີ VNC.</translation>
    </message>
    <message>
        <source>Nivor doesn't support this VNC server version yet.</source>
        <translation>Nivor ຍັງບໍ່ຮອງຮັບເຊີບເວີ VNC ລຸ້ນນີ້.</translation>
    </message>
    <message>
        <source>Nivor doesn't support this device's sign-in method yet.</source>
        <translation>Nivor ຍັງບໍ່ຮອງຮັບວິທີເຂົ້າສູ່ລະບົບຂອງອຸປະກອນນີ້.</translation>
    </message>
    <message>
        <source>This device needs a password.</source>
        <translation>ອຸປະກອນນີ້ຕ້ອງໃຊ້ລະຫັດຜ່ານ.</translation>
    </message>
    <message>
        <source>This device needs a user name and password.</source>
        <translation>ອຸປະກອນນີ້ຕ້ອງໃຊ້ຊື່ຜູ້ໃຊ້ ແລະ ລະຫັດຜ່ານ.</translation>
    </message>
    <message>
        <source>The user name or password is incorrect.</source>
        <translation>ຊື່ຜູ້ໃຊ້ ຫຼື ລະຫັດຜ່ານບໍ່ຖືກຕ້ອງ.</translation>
    </message>
    <message>
        <source>The other device sent data Nivor doesn't recognise.</source>
        <translation>ອຸປະກອນອີກເຄື່ອງສົ່ງຂໍ້ມູນທີ່ Nivor ບໍ່ຮູ້ຈັກ.</translation>
    </message>
    <message>
        <source>The connection dropped.</source>
        <translation>ການເຊື່ອມຕໍ່ຫຼຸດ.</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>ຍົກເລີກແລ້ວ.</translation>
    </message>
    <message>
        <source>Never connected</source>
        <translation>ຍັງບໍ່ເຄີຍເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>Last used today</source>
        <translation>ໃຊ້ລ່າສຸດມື້ນີ້</translation>
    </message>
    <message>
        <source>Last used yesterday</source>
        <translation>ໃຊ້ລ່າສຸດມື້ວານ</translation>
    </message>
    <message>
        <source>Last used %1</source>
        <translation>ໃຊ້ລ່າສຸດ %1</translation>
    </message>
    <message numerus="yes">
        <source>Last used %n days ago</source>
        <translation>
            <numerusform>ໃຊ້ລ່າສຸດ %n ມື້ກ່ອນ</numerusform>
            <numerusform>ໃຊ້ລ່າສຸດ %n ມື້ກ່ອນ</numerusform>
        </translation>
    </message>
</context>
</TS>
