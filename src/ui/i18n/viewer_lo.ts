<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>ViewingScreen</name>
    <message>
        <source>Waiting for the picture from the other device…</source>
        <translation>ກຳລັງລໍຖ້າພາບຈາກອີກເຄື່ອງ…</translation>
    </message>
    <message>
        <source>The other device is showing its lock screen or an admin (UAC) window, which Nivor can't see. The picture stays still until someone deals with it at that device.</source>
        <translation>ອີກເຄື່ອງກຳລັງສະແດງໜ້າຈໍລັອກ ຫຼື ໜ້າຕ່າງຜູ້ເບິ່ງແຍງລະບົບ (UAC) ເຊິ່ງ Nivor ເບິ່ງບໍ່ເຫັນ. ພາບຈະຢຸດນິ່ງຈົນກວ່າຈະມີຄົນຈັດການຢູ່ເຄື່ອງນັ້ນ.</translation>
    </message>
    <message>
        <source>Switch devices and displays</source>
        <translation>ສະຫຼັບອຸປະກອນ ແລະ ຈໍສະແດງຜົນ</translation>
    </message>
    <message>
        <source>Special keys</source>
        <translation>ປຸ່ມພິເສດ</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>ສະຫຼັບພາສາ</translation>
    </message>
    <message>
        <source>Update Nivor on this device</source>
        <translation>ອັບເດດ Nivor ໃນເຄື່ອງນີ້</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>ເວີຊັນ %1</translation>
    </message>
    <message>
        <source>Windows only</source>
        <translation>ສະເພາະ Windows</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>ກັບຄືນ</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>ໜ້າຫຼັກ</translation>
    </message>
    <message>
        <source>Recent apps</source>
        <translation>ແອັບຫຼ້າສຸດ</translation>
    </message>
    <message>
        <source>Update Nivor on %1?</source>
        <translation>ອັບເດດ Nivor ໃນ %1 ບໍ?</translation>
    </message>
    <message>
        <source>%1 installs Nivor %2, ends this connection and opens Nivor again by itself in about a minute. To connect again you will need your password and authenticator code, as for any entry.</source>
        <translation>%1 ຈະຕິດຕັ້ງ Nivor %2, ປິດການເຊື່ອມຕໍ່ນີ້ ແລະ ເປີດ Nivor ຄືນໃໝ່ເອງໃນປະມານໜຶ່ງນາທີ. ຖ້າຈະເຊື່ອມຕໍ່ອີກຄັ້ງ ທ່ານຕ້ອງໃຊ້ລະຫັດຜ່ານ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ຄືກັບການເຂົ້າທຸກຄັ້ງ.</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>ອັບເດດ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>ເສັ້ນທາງ</translation>
    </message>
    <message>
        <source>Direct</source>
        <translation>ເຊື່ອມຕໍ່ໂດຍກົງ</translation>
    </message>
    <message>
        <source>Through the server</source>
        <translation>ຜ່ານເຊີບເວີ</translation>
    </message>
    <message>
        <source>Through the server (fallback mode)</source>
        <translation>ຜ່ານເຊີບເວີ (ໂໝດສຳຮອງ)</translation>
    </message>
    <message>
        <source>Picture size</source>
        <translation>ຂະໜາດພາບ</translation>
    </message>
    <message>
        <source>1 frame</source>
        <translation>1 ເຟຣມ</translation>
    </message>
    <message>
        <source>%1 frames</source>
        <translation>%1 ເຟຣມ</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>ໄດ້ຮັບ</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>Encryption</source>
        <translation>ການເຂົ້າລະຫັດ</translation>
    </message>
    <message>
        <source>End to end</source>
        <translation>ຕົ້ນທາງຫາປາຍທາງ</translation>
    </message>
    <message>
        <source>Clipboard</source>
        <translation>ຄລິບບອດ</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>ແບ່ງປັນຢູ່</translation>
    </message>
    <message>
        <source>Off at the sharer</source>
        <translation>ປິດຢູ່ຝັ່ງຜູ້ແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>ພາບ</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>ພໍດີໜ້າຕ່າງ</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>ຂະໜາດແທ້</translation>
    </message>
    <message>
        <source>Window size</source>
        <translation>ຂະໜາດໜ້າຕ່າງ</translation>
    </message>
    <message>
        <source>Remote screen</source>
        <translation>ໜ້າຈໍປາຍທາງ</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>ເຕັມຈໍ</translation>
    </message>
    <message>
        <source>Send files</source>
        <translation>ສົ່ງໄຟລ໌</translation>
    </message>
    <message>
        <source>Wait until the previous files have been sent</source>
        <translation>ລໍຖ້າຈົນກວ່າໄຟລ໌ຊຸດກ່ອນຈະສົ່ງແລ້ວ</translation>
    </message>
    <message>
        <source>Drop to send files to %1</source>
        <translation>ວາງເພື່ອສົ່ງໄຟລ໌ໃຫ້ %1</translation>
    </message>
    <message>
        <source>The Nivor add-on is installed on the other device, but it doesn't accept this Nivor yet, which isn't code signed, so admin (UAC) windows and the lock screen cannot be controlled</source>
        <translation>ຕິດຕັ້ງສ່ວນເສີມ Nivor ໃນອີກເຄື່ອງແລ້ວ ແຕ່ມັນຍັງບໍ່ຍອມຮັບ Nivor ນີ້ທີ່ບໍ່ໄດ້ລົງລາຍເຊັນລະຫັດ ຈຶ່ງຄວບຄຸມໜ້າຕ່າງຜູ້ເບິ່ງແຍງລະບົບ (UAC) ແລະ ໜ້າຈໍລັອກບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>The other device does not have the Nivor add-on, so admin (UAC) windows cannot be controlled</source>
        <translation>ອີກເຄື່ອງບໍ່ມີສ່ວນເສີມ Nivor ຈຶ່ງຄວບຄຸມໜ້າຕ່າງຜູ້ເບິ່ງແຍງລະບົບ (UAC) ບໍ່ໄດ້</translation>
    </message>
</context>
<context>
    <name>RemoteTabStrip</name>
    <message>
        <source>Paused</source>
        <translation>ຢຸດຊົ່ວຄາວ</translation>
    </message>
    <message>
        <source>End the remote to %1</source>
        <translation>ສິ້ນສຸດການຄວບຄຸມ %1</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>ໜ້າຫຼັກ</translation>
    </message>
    <message>
        <source>Display %1</source>
        <translation>ຈໍ %1</translation>
    </message>
    <message>
        <source>Remote another device</source>
        <translation>ຄວບຄຸມອຸປະກອນອື່ນ</translation>
    </message>
</context>
<context>
    <name>RemoteSwitcher</name>
    <message>
        <source>Switch devices and displays</source>
        <translation>ສະຫຼັບອຸປະກອນ ແລະ ຈໍສະແດງຜົນ</translation>
    </message>
    <message>
        <source>Can control</source>
        <translation>ຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>View only</source>
        <translation>ເບິ່ງໄດ້ຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>End</source>
        <translation>ສິ້ນສຸດ</translation>
    </message>
    <message>
        <source>Viewing</source>
        <translation>ກຳລັງເບິ່ງ</translation>
    </message>
    <message>
        <source>Paused · last picture</source>
        <translation>ຢຸດຊົ່ວຄາວ · ພາບຫຼ້າສຸດ</translation>
    </message>
    <message>
        <source>Display %1</source>
        <translation>ຈໍ %1</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>ຢຸດຊົ່ວຄາວ</translation>
    </message>
    <message>
        <source>Remote another device (back to Home)</source>
        <translation>ຄວບຄຸມອຸປະກອນອື່ນ (ກັບໜ້າຫຼັກ)</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Viewer screen</source>
        <translation>ໜ້າຈໍຜູ້ເບິ່ງ</translation>
    </message>
    <message>
        <source>Remote workspace</source>
        <translation>ພື້ນທີ່ຄວບຄຸມທາງໄກ</translation>
    </message>
    <message>
        <source>Waiting for the first picture</source>
        <translation>ກຳລັງລໍຖ້າພາບທຳອິດ</translation>
    </message>
    <message>
        <source>The picture, fitted</source>
        <translation>ພາບແບບພໍດີໜ້າຕ່າງ</translation>
    </message>
    <message>
        <source>The tools and their details, an admin notice and an update offered</source>
        <translation>ເຄື່ອງມື ແລະ ລາຍລະອຽດ, ແຈ້ງເຕືອນຜູ້ເບິ່ງແຍງລະບົບ ແລະ ມີອັບເດດໃຫ້</translation>
    </message>
    <message>
        <source>View only, an Android sharer, tools open</source>
        <translation>ເບິ່ງໄດ້ຢ່າງດຽວ, ຜູ້ແບ່ງປັນໃຊ້ Android, ເປີດເຄື່ອງມືຢູ່</translation>
    </message>
    <message>
        <source>The sharer's screen cannot be seen</source>
        <translation>ເບິ່ງບໍ່ເຫັນໜ້າຈໍຂອງຜູ້ແບ່ງປັນ</translation>
    </message>
    <message>
        <source>The special keys of a Mac</source>
        <translation>ປຸ່ມພິເສດຂອງ Mac</translation>
    </message>
    <message>
        <source>A message over the special keys</source>
        <translation>ຂໍ້ຄວາມເໜືອປຸ່ມພິເສດ</translation>
    </message>
    <message>
        <source>Three tabs, the first with two displays</source>
        <translation>ສາມແທັບ, ແທັບທຳອິດມີສອງຈໍ</translation>
    </message>
    <message>
        <source>The home, every tab paused</source>
        <translation>ໜ້າຫຼັກ, ທຸກແທັບຢຸດຊົ່ວຄາວ</translation>
    </message>
    <message>
        <source>The switcher</source>
        <translation>ຕົວສະຫຼັບ</translation>
    </message>
    <message>
        <source>The home screen</source>
        <translation>ໜ້າຈໍຫຼັກ</translation>
    </message>
    <message>
        <source>Files dragged over the picture</source>
        <translation>ລາກໄຟລ໌ມາວາງເທິງຮູບ</translation>
    </message>
    <message>
        <source>Asked whether to update the other device</source>
        <translation>ຖາມວ່າຈະອັບເດດອຸປະກອນອີກເຄື່ອງຫຼືບໍ່</translation>
    </message>
</context>
</TS>
