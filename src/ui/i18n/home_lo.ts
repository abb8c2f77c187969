<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>HomeCards</name>
    <message>
        <source>Open</source>
        <translation>ເປີດຢູ່</translation>
    </message>
    <message>
        <source>Last active %1</source>
        <translation>ໃຊ້ງານຫຼ້າສຸດ %1</translation>
    </message>
    <message>
        <source>Can ask to join, but cannot be remoted</source>
        <translation>ຂໍເຂົ້າຮ່ວມໄດ້ ແຕ່ຄວບຄຸມທາງໄກບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Enter with password</source>
        <translation>ເຂົ້າດ້ວຍລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>Someone must approve</source>
        <translation>ຕ້ອງມີຄົນອະນຸມັດ</translation>
    </message>
    <message>
        <source>The requester cancelled or lost connection</source>
        <translation>ຜູ້ຂໍຍົກເລີກ ຫຼື ການເຊື່ອມຕໍ່ຂາດ</translation>
    </message>
</context>
<context>
    <name>HomeScreen</name>
    <message>
        <source>Name the person asking will see</source>
        <translation>ຊື່ທີ່ຜູ້ຂໍຈະເຫັນ</translation>
    </message>
    <message>
        <source>The other side sees your name and device before asking to join</source>
        <translation>ອີກຝ່າຍຈະເຫັນຊື່ ແລະ ອຸປະກອນຂອງທ່ານ ກ່ອນຂໍເຂົ້າຮ່ວມ</translation>
    </message>
    <message>
        <source> · only this is shown to the other side, never an IP or location</source>
        <translation> · ອີກຝ່າຍເຫັນພຽງເທົ່ານີ້ ບໍ່ເຫັນ IP ຫຼື ທີ່ຕັ້ງ</translation>
    </message>
    <message>
        <source>Create a QR and 12-digit code</source>
        <translation>ສ້າງ QR ແລະ ລະຫັດ 12 ຫຼັກ</translation>
    </message>
</context>
<context>
    <name>HomeHeader</name>
    <message>
        <source>Appearance</source>
        <translation>ຮູບລັກສະນະ</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>ພາສາ</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>ບັນຊີ</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>ເຂົ້າສູ່ລະບົບ</translation>
    </message>
</context>
<context>
    <name>ShareCardTitle</name>
    <message>
        <source>Share this screen</source>
        <translation>ແບ່ງປັນໜ້າຈໍນີ້</translation>
    </message>
    <message>
        <source>Let staff see it or help control it. You approve every time</source>
        <translation>ໃຫ້ພະນັກງານເບິ່ງ ຫຼື ຊ່ວຍຄວບຄຸມ ທ່ານອະນຸມັດທຸກຄັ້ງ</translation>
    </message>
</context>
<context>
    <name>PhoneShareCard</name>
    <message>
        <source>Create a QR and 12-digit code</source>
        <translation>ສ້າງ QR ແລະ ລະຫັດ 12 ຫຼັກ</translation>
    </message>
</context>
<context>
    <name>HomeFootnote</name>
    <message>
        <source>End-to-end encrypted · no ports left open</source>
        <translation>ເຂົ້າລະຫັດຕັ້ງແຕ່ຕົ້ນທາງຮອດປາຍທາງ · ບໍ່ເປີດພອດປະໄວ້</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>ເວີຊັນ %1</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>ໃບອະນຸຍາດ</translation>
    </message>
    <message>
        <source>Open-source licences</source>
        <translation>ໃບອະນຸຍາດໂອເພັນຊອດ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>ປິດ</translation>
    </message>
</context>
<context>
    <name>RemoteCard</name>
    <message>
        <source>Remote another device</source>
        <translation>ຄວບຄຸມອຸປະກອນອື່ນ ທາງໄກ</translation>
    </message>
    <message>
        <source>Sign-in needed</source>
        <translation>ຕ້ອງເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>12-digit code or paste a link</source>
        <translation>ລະຫັດ 12 ຫຼັກ ຫຼື ວາງລິ້ງ</translation>
    </message>
    <message>
        <source>Request to connect</source>
        <translation>ຂໍເຊື່ອມຕໍ່</translation>
    </message>
    <message>
        <source>Not available while sharing</source>
        <translation>ໃຊ້ບໍ່ໄດ້ໃນຂະນະແບ່ງປັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>The other side will see "%1"</source>
        <translation>ອີກຝ່າຍຈະເຫັນຊື່ %1</translation>
    </message>
    <message>
        <source>Edit name</source>
        <translation>ແກ້ໄຂຊື່</translation>
    </message>
</context>
<context>
    <name>MyDevicesSection</name>
    <message>
        <source>Remote</source>
        <translation>ຄວບຄຸມ</translation>
    </message>
    <message>
        <source>Not open</source>
        <translation>ບໍ່ໄດ້ເປີດ</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>ອຸປະກອນຂອງຂ້ອຍ</translation>
    </message>
    <message>
        <source>See all</source>
        <translation>ເບິ່ງທັງໝົດ</translation>
    </message>
</context>
<context>
    <name>StarredVncSection</name>
    <message>
        <source>Network devices (VNC)</source>
        <translation>ອຸປະກອນໃນເຄືອຂ່າຍ (VNC)</translation>
    </message>
    <message>
        <source>See all</source>
        <translation>ເບິ່ງທັງໝົດ</translation>
    </message>
    <message>
        <source>No starred devices yet. Open “See all” and tap a device’s star to show it here.</source>
        <translation>ຍັງບໍ່ມີອຸປະກອນທີ່ຕິດດາວ ເປີດ “ເບິ່ງທັງໝົດ” ແລ້ວແຕະດາວຂອງອຸປະກອນເພື່ອໃຫ້ສະແດງຢູ່ນີ້</translation>
    </message>
</context>
<context>
    <name>LanguagePicker</name>
    <message>
        <source>Language</source>
        <translation>ພາສາ</translation>
    </message>
    <message>
        <source>Same as this device</source>
        <translation>ຕາມອຸປະກອນນີ້</translation>
    </message>
</context>
<context>
    <name>AppearancePicker</name>
    <message>
        <source>Appearance</source>
        <translation>ຮູບລັກສະນະ</translation>
    </message>
    <message>
        <source>Same as this device</source>
        <translation>ຕາມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>ແຈ້ງ</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>ມືດ</translation>
    </message>
</context>
<context>
    <name>MyDevicesScreen</name>
    <message>
        <source>My devices</source>
        <translation>ອຸປະກອນຂອງຂ້ອຍ</translation>
    </message>
    <message>
        <source>Devices signed in to this account. With Nivor open, ask them straight away, with no QR or 12-digit code</source>
        <translation>ອຸປະກອນທີ່ເຂົ້າສູ່ລະບົບບັນຊີນີ້ ເມື່ອເປີດ Nivor ຢູ່ ຂໍເຂົ້າໄດ້ທັນທີໂດຍບໍ່ຕ້ອງໃຊ້ QR ຫຼື ລະຫັດ 12 ຫຼັກ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Home screen</source>
        <translation>ໜ້າຫຼັກ</translation>
    </message>
    <message>
        <source>Phone, signed out, an update offered</source>
        <translation>ໂທລະສັບ ບໍ່ໄດ້ເຂົ້າສູ່ລະບົບ ມີອັບເດດ</translation>
    </message>
    <message>
        <source>Wide, signed out</source>
        <translation>ຈໍກວ້າງ ບໍ່ໄດ້ເຂົ້າສູ່ລະບົບ</translation>
    </message>
    <message>
        <source>Phone, own devices and starred VNC devices</source>
        <translation>ໂທລະສັບ ອຸປະກອນຂອງຕົນເອງ ແລະ ອຸປະກອນ VNC ທີ່ຕິດດາວ</translation>
    </message>
    <message>
        <source>Wide, own devices, starred VNC devices, an update offered</source>
        <translation>ຈໍກວ້າງ ອຸປະກອນຂອງຕົນເອງ ອຸປະກອນ VNC ທີ່ຕິດດາວ ມີອັບເດດ</translation>
    </message>
    <message>
        <source>Wide, a share starting</source>
        <translation>ຈໍກວ້າງ ກຳລັງເລີ່ມແບ່ງປັນ</translation>
    </message>
    <message>
        <source>At the first window size, someone asks for control</source>
        <translation>ທີ່ຂະໜາດໜ້າຕ່າງເລີ່ມຕົ້ນ ມີຄົນຂໍຄວບຄຸມ</translation>
    </message>
    <message>
        <source>Language sheet</source>
        <translation>ແຜ່ນເລືອກພາສາ</translation>
    </message>
    <message>
        <source>Appearance sheet</source>
        <translation>ແຜ່ນເລືອກຮູບລັກສະນະ</translation>
    </message>
    <message>
        <source>My devices page</source>
        <translation>ໜ້າອຸປະກອນຂອງຂ້ອຍ</translation>
    </message>
    <message>
        <source>Every own device</source>
        <translation>ອຸປະກອນຂອງຕົນເອງທັງໝົດ</translation>
    </message>
    <message>
        <source>Phone, an entry without approval noticed</source>
        <translation>ໂທລະສັບ ມີການແຈ້ງການເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>Phone, while sharing</source>
        <translation>ມືຖື ຂະນະແບ່ງປັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>Phone, VNC devices saved but none starred</source>
        <translation>ມືຖື ມີອຸປະກອນ VNC ທີ່ບັນທຶກໄວ້ ແຕ່ບໍ່ໄດ້ຕິດດາວ</translation>
    </message>
    <message>
        <source>The code licences, from beside the version</source>
        <translation>ໃບອະນຸຍາດຂອງໂຄດ ເປີດຈາກຂ້າງເວີຊັນ</translation>
    </message>
</context>
</TS>
