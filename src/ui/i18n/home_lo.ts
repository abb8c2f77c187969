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
    <name>EntryNoticeBanner</name>
    <message>
        <source>A device of the account</source>
        <translation>ອຸປະກອນໜຶ່ງຂອງບັນຊີ</translation>
    </message>
    <message>
        <source>A device was entered without approval</source>
        <translation>ມີການເຂົ້າອຸປະກອນ ໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>%1 entered %2 with the password and a code from the authenticator app</source>
        <translation>%1 ເຂົ້າ %2 ດ້ວຍລະຫັດຜ່ານ ແລະ ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>Too many wrong passwords</source>
        <translation>ໃສ່ລະຫັດຜ່ານຜິດຫຼາຍເທື່ອເກີນໄປ</translation>
    </message>
    <message>
        <source>%1 gave the password of %2 wrong several times, so %2 is locked for a while</source>
        <translation>%1 ໃສ່ລະຫັດຜ່ານຂອງ %2 ຜິດຫຼາຍເທື່ອ %2 ຈຶ່ງຖືກລັອກໄວ້ຊົ່ວຄາວ</translation>
    </message>
    <message>
        <source>Too many wrong authenticator codes</source>
        <translation>ໃສ່ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ຜິດຫຼາຍເທື່ອເກີນໄປ</translation>
    </message>
    <message>
        <source>%1 gave 5 wrong codes while asking to enter %2, so the codes are locked for 15 minutes</source>
        <translation>%1 ໃສ່ລະຫັດຜິດ 5 ເທື່ອ ໃນຂະນະຂໍເຂົ້າ %2 ລະຫັດຈຶ່ງຖືກລັອກ 15 ນາທີ</translation>
    </message>
    <message>
        <source>Someone pressed "Not me"</source>
        <translation>ມີຄົນກົດ “ບໍ່ແມ່ນຂ້ອຍ”</translation>
    </message>
    <message>
        <source>%1 was signed out and %2 no longer lets devices in without approval</source>
        <translation>%1 ຖືກນຳອອກຈາກລະບົບ ແລະ %2 ບໍ່ຮັບອຸປະກອນເຂົ້າ ໂດຍບໍ່ຕ້ອງອະນຸມັດອີກຕໍ່ໄປ</translation>
    </message>
    <message>
        <source>Nivor will sign %1 out, end any session it has open, and stop %2 letting devices in without approval. Then set a new password on %2 before turning it on again.</source>
        <translation>Nivor ຈະນຳ %1 ອອກຈາກລະບົບ ປິດເຊດຊັນທີ່ເປີດຢູ່ ແລະ ຢຸດໃຫ້ %2 ຮັບອຸປະກອນເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ ຈາກນັ້ນຕັ້ງລະຫັດຜ່ານໃໝ່ໃນ %2 ກ່ອນເປີດໃຊ້ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>This wasn't you?</source>
        <translation>ນີ້ບໍ່ແມ່ນທ່ານບໍ່?</translation>
    </message>
    <message>
        <source>Yes, not me</source>
        <translation>ແມ່ນ, ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>Not me</source>
        <translation>ບໍ່ແມ່ນຂ້ອຍ</translation>
    </message>
    <message>
        <source>See history</source>
        <translation>ເບິ່ງປະຫວັດ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>ປິດ</translation>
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
</context>
</TS>
