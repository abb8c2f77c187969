<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>ClipboardSwitchCard</name>
    <message>
        <source>Share the clipboard</source>
        <translation>ແບ່ງປັນຄລິບບອດ</translation>
    </message>
    <message>
        <source>Text copied on this device reaches the requester, and theirs reaches this device. Copied text may include passwords or sensitive information</source>
        <translation>ຂໍ້ຄວາມທີ່ສຳເນົາໃນອຸປະກອນນີ້ຈະໄປຮອດຜູ້ຂໍ ແລະ ຂໍ້ຄວາມຂອງເຂົາຈະມາຮອດອຸປະກອນນີ້ ຂໍ້ຄວາມທີ່ສຳເນົາອາດມີລະຫັດຜ່ານ ຫຼື ຂໍ້ມູນສຳຄັນ</translation>
    </message>
</context>
<context>
    <name>CommonTexts</name>
    <message>
        <source>This link or code doesn&apos;t work. Ask the other device for a new one.</source>
        <translation>ລິ້ງ ຫຼື ລະຫັດນີ້ໃຊ້ບໍ່ໄດ້ ຂໍລິ້ງ ຫຼື ລະຫັດໃໝ່ຈາກອຸປະກອນອີກເຄື່ອງ</translation>
    </message>
    <message>
        <source>This device has another request. Try again.</source>
        <translation>ອຸປະກອນນີ້ມີຄຳຂໍອື່ນຢູ່ ລອງໃໝ່ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Sign in first</source>
        <translation>ເຂົ້າສູ່ລະບົບກ່ອນ</translation>
    </message>
    <message>
        <source>Too many tries. Wait a moment and try again.</source>
        <translation>ລອງຫຼາຍເທື່ອເກີນໄປ ລໍຖ້າຈັກໜ້ອຍແລ້ວລອງໃໝ່</translation>
    </message>
    <message>
        <source>Update the app first</source>
        <translation>ອັບເດດແອັບກ່ອນ</translation>
    </message>
    <message>
        <source>The sharer declined the request</source>
        <translation>ຜູ້ແບ່ງປັນປະຕິເສດຄຳຂໍ</translation>
    </message>
    <message>
        <source>The other side left</source>
        <translation>ອີກຝ່າຍອອກໄປແລ້ວ</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect. Check the internet and try again.</source>
        <translation>ເຊື່ອມຕໍ່ບໍ່ໄດ້ ກວດເບິ່ງອິນເຕີເນັດແລ້ວລອງໃໝ່</translation>
    </message>
    <message>
        <source>The link or code isn&apos;t valid</source>
        <translation>ລິ້ງ ຫຼື ລະຫັດບໍ່ຖືກຕ້ອງ</translation>
    </message>
    <message>
        <source>This link and code were cancelled. You can make new ones.</source>
        <translation>ລິ້ງ ແລະ ລະຫັດນີ້ຖືກຍົກເລີກແລ້ວ ທ່ານສ້າງໃໝ່ໄດ້</translation>
    </message>
    <message>
        <source>The other side couldn&apos;t see the picture, so sharing stopped</source>
        <translation>ອີກຝ່າຍເບິ່ງບໍ່ເຫັນພາບ ຈຶ່ງຢຸດການແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>ຍົກເລີກແລ້ວ</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the server. Check the internet and try again.</source>
        <translation>ຕິດຕໍ່ເຊີບເວີບໍ່ໄດ້ ກວດເບິ່ງອິນເຕີເນັດແລ້ວລອງໃໝ່</translation>
    </message>
    <message>
        <source>Something went wrong. Try again.</source>
        <translation>ມີບາງຢ່າງຜິດພາດ ລອງໃໝ່ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>The other side was away from Nivor too long, so the connection ended</source>
        <translation>ອີກຝ່າຍອອກຈາກ Nivor ດົນເກີນໄປ ການເຊື່ອມຕໍ່ຈຶ່ງສິ້ນສຸດ</translation>
    </message>
    <message>
        <source>The remote session dropped because you were away from Nivor too long</source>
        <translation>ເຊດຊັນທາງໄກຫຼຸດ ເພາະທ່ານອອກຈາກ Nivor ດົນເກີນໄປ</translation>
    </message>
    <message>
        <source>Nivor could not capture this screen, so sharing stopped. Share again; if it keeps happening, restart this computer</source>
        <translation>Nivor ຈັບພາບໜ້າຈໍນີ້ບໍ່ໄດ້ ຈຶ່ງຢຸດການແບ່ງປັນ ແບ່ງປັນອີກຄັ້ງ ຖ້າຍັງເກີດຊ້ຳ ໃຫ້ປິດເປີດຄອມພິວເຕີເຄື່ອງນີ້ໃໝ່</translation>
    </message>
    <message>
        <source>The other side could not capture its screen, so the connection ended. Ask again</source>
        <translation>ອີກຝ່າຍຈັບພາບໜ້າຈໍຂອງຕົນບໍ່ໄດ້ ການເຊື່ອມຕໍ່ຈຶ່ງສິ້ນສຸດ ຂໍອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>This device ended the connection to install a Nivor update</source>
        <translation>ອຸປະກອນນີ້ປິດການເຊື່ອມຕໍ່ເພື່ອຕິດຕັ້ງອັບເດດ Nivor</translation>
    </message>
    <message>
        <source>The other device is installing a Nivor update and opens Nivor again by itself. Once it shows as online in My devices, connect again</source>
        <translation>ອຸປະກອນອີກເຄື່ອງກຳລັງຕິດຕັ້ງອັບເດດ Nivor ແລະ ຈະເປີດ Nivor ອີກຄັ້ງເອງ ເມື່ອສະແດງວ່າອອນລາຍໃນອຸປະກອນຂອງຂ້ອຍແລ້ວ ໃຫ້ເຊື່ອມຕໍ່ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>ລະຫັດຜ່ານບໍ່ຖືກຕ້ອງ</translation>
    </message>
    <message>
        <source>Too many wrong tries. Try again later.</source>
        <translation>ໃສ່ຜິດຫຼາຍເທື່ອເກີນໄປ ລອງໃໝ່ພາຍຫຼັງ</translation>
    </message>
    <message>
        <source>Someone of this account said this entry was not them, so it was ended.</source>
        <translation>ມີຄົນໃນບັນຊີນີ້ແຈ້ງວ່າການເຂົ້ານີ້ບໍ່ແມ່ນເຂົາ ຈຶ່ງຖືກຢຸດແລ້ວ</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>ຄອມພິວເຕີ</translation>
    </message>
    <message>
        <source>Phone or tablet</source>
        <translation>ມືຖື ຫຼື ແທັບເລັດ</translation>
    </message>
    <message>
        <source>Direct</source>
        <translation>ເຊື່ອມກົງ</translation>
    </message>
    <message>
        <source>Through the server</source>
        <translation>ຜ່ານເຊີບເວີ</translation>
    </message>
    <message>
        <source>Through the server (fallback mode)</source>
        <translation>ຜ່ານເຊີບເວີ (ໂໝດສຳຮອງ)</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Share page</source>
        <translation>ໜ້າແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Making the share</source>
        <translation>ກຳລັງສ້າງການແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Code and QR code</source>
        <translation>ລະຫັດ ແລະ ຄິວອາໂຄດ</translation>
    </message>
    <message>
        <source>The code did not come</source>
        <translation>ລະຫັດບໍ່ມາ</translation>
    </message>
    <message>
        <source>Wrong codes closed the code</source>
        <translation>ລະຫັດຜິດຫຼາຍເທື່ອຈົນລະຫັດຖືກປິດ</translation>
    </message>
    <message>
        <source>Expired</source>
        <translation>ໝົດອາຍຸ</translation>
    </message>
    <message>
        <source>Someone asks, view only</source>
        <translation>ມີຄົນຂໍ ເບິ່ງຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Staff asks, control, clipboard, setup pending</source>
        <translation>ພະນັກງານຂໍ ຄວບຄຸມ ຄລິບບອດ ລໍຖ້າການຕັ້ງຄ່າ</translation>
    </message>
    <message>
        <source>Sharing with control</source>
        <translation>ກຳລັງແບ່ງປັນແບບຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>Sharing, sending files</source>
        <translation>ກຳລັງແບ່ງປັນ ກຳລັງສົ່ງໄຟລ໌</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>ສິ້ນສຸດແລ້ວ</translation>
    </message>
    <message>
        <source>Wide window, someone asks</source>
        <translation>ໜ້າຕ່າງກວ້າງ ມີຄົນຂໍ</translation>
    </message>
    <message>
        <source>Share panel</source>
        <translation>ແຜງແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Code and QR code, wide home</source>
        <translation>ລະຫັດ ແລະ ຄິວອາໂຄດ ໜ້າຫຼັກແບບກວ້າງ</translation>
    </message>
    <message>
        <source>Someone asks, wide home</source>
        <translation>ມີຄົນຂໍ ໜ້າຫຼັກແບບກວ້າງ</translation>
    </message>
    <message>
        <source>Name dialog</source>
        <translation>ກ່ອງຊື່</translation>
    </message>
    <message>
        <source>A name typed</source>
        <translation>ພິມຊື່ແລ້ວ</translation>
    </message>
    <message>
        <source>Peer card</source>
        <translation>ບັດອີກຝ່າຍ</translation>
    </message>
    <message>
        <source>A phone with its picture</source>
        <translation>ມືຖືພ້ອມພາບ</translation>
    </message>
    <message>
        <source>Permission notice</source>
        <translation>ຄຳເຕືອນເລື່ອງສິດ</translation>
    </message>
    <message>
        <source>Screen recording not allowed</source>
        <translation>ຍັງບໍ່ອະນຸຍາດການບັນທຶກໜ້າຈໍ</translation>
    </message>
    <message>
        <source>After opening the settings, reset failed</source>
        <translation>ຫຼັງເປີດການຕັ້ງຄ່າ ຣີເຊັດບໍ່ສຳເລັດ</translation>
    </message>
    <message>
        <source>Sharing with control, wide home</source>
        <translation>ກຳລັງແບ່ງປັນໃຫ້ຄວບຄຸມໄດ້ ໜ້າຫຼັກແບບກວ້າງ</translation>
    </message>
</context>
<context>
    <name>NameDialog</name>
    <message>
        <source>OK</source>
        <translation>ຕົກລົງ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
</context>
<context>
    <name>PageHeader</name>
    <message>
        <source>Back</source>
        <translation>ກັບຄືນ</translation>
    </message>
</context>
<context>
    <name>PeerCard</name>
    <message>
        <source>Device: %1 · %2</source>
        <translation>ອຸປະກອນ: %1 · %2</translation>
    </message>
    <message>
        <source>App: Nivor %1</source>
        <translation>ແອັບ: Nivor %1</translation>
    </message>
</context>
<context>
    <name>PermissionNotice</name>
    <message>
        <source>Couldn&apos;t reset the permission. Select Nivor in the list, press − to remove it, then press + to add Nivor back</source>
        <translation>ຣີເຊັດສິດບໍ່ໄດ້ ເລືອກ Nivor ໃນລາຍການ ກົດ − ເພື່ອເອົາອອກ ແລ້ວກົດ + ເພື່ອເພີ່ມ Nivor ຄືນ</translation>
    </message>
    <message>
        <source>Nivor cannot see this screen in this session, so support cannot see it either.</source>
        <translation>Nivor ເບິ່ງບໍ່ເຫັນໜ້າຈໍນີ້ໃນເຊດຊັນນີ້ ຜູ້ຊ່ວຍເຫຼືອຈຶ່ງເບິ່ງບໍ່ເຫັນນຳ</translation>
    </message>
    <message>
        <source>Open System Settings</source>
        <translation>ເປີດການຕັ້ງຄ່າລະບົບ</translation>
    </message>
    <message>
        <source>Turned on Nivor&apos;s switch but still see this? Try reopening Nivor. If that doesn&apos;t help, reset the permission and turn the switch on again</source>
        <translation>ເປີດສະວິດຂອງ Nivor ແລ້ວແຕ່ຍັງເຫັນຂໍ້ຄວາມນີ້? ລອງເປີດ Nivor ໃໝ່ ຖ້າຍັງບໍ່ໄດ້ ໃຫ້ຣີເຊັດສິດແລ້ວເປີດສະວິດອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Reopen Nivor</source>
        <translation>ເປີດ Nivor ໃໝ່</translation>
    </message>
    <message>
        <source>Reset and allow again</source>
        <translation>ຣີເຊັດແລ້ວອະນຸຍາດອີກຄັ້ງ</translation>
    </message>
</context>
<context>
    <name>PermissionPicker</name>
    <message>
        <source>View only</source>
        <translation>ເບິ່ງຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Sees the screen, but can&apos;t tap or type on this device</source>
        <translation>ເຫັນໜ້າຈໍ ແຕ່ແຕະ ຫຼື ພິມໃນອຸປະກອນນີ້ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Can control</source>
        <translation>ຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>Can tap, swipe and type on this device</source>
        <translation>ແຕະ, ປັດ ແລະ ພິມໃນອຸປະກອນນີ້ໄດ້</translation>
    </message>
</context>
<context>
    <name>ShareActions</name>
    <message>
        <source>Cancel sharing</source>
        <translation>ຍົກເລີກການແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>ປະຕິເສດ</translation>
    </message>
    <message>
        <source>Approve · can control</source>
        <translation>ອະນຸມັດ · ຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>Approve · view only</source>
        <translation>ອະນຸມັດ · ເບິ່ງຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Stop sharing</source>
        <translation>ຢຸດແບ່ງປັນ</translation>
    </message>
</context>
<context>
    <name>ShareFlowPanel</name>
    <message>
        <source>Share this screen</source>
        <translation>ແບ່ງປັນໜ້າຈໍນີ້</translation>
    </message>
    <message>
        <source>Cancel sharing</source>
        <translation>ຍົກເລີກການແບ່ງປັນ</translation>
    </message>
</context>
<context>
    <name>SharePage</name>
    <message>
        <source>Share this screen</source>
        <translation>ແບ່ງປັນໜ້າຈໍນີ້</translation>
    </message>
</context>
<context>
    <name>ShareParts</name>
    <message>
        <source>Send files</source>
        <translation>ສົ່ງໄຟລ໌</translation>
    </message>
    <message>
        <source>Waiting for someone</source>
        <translation>ກຳລັງລໍຖ້າຜູ້ຂໍ</translation>
    </message>
    <message>
        <source>Someone is asking</source>
        <translation>ມີຄົນກຳລັງຂໍ</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>ກຳລັງເຊື່ອມຕໍ່…</translation>
    </message>
    <message>
        <source>Sharing %1</source>
        <translation>ກຳລັງແບ່ງປັນ %1</translation>
    </message>
    <message>
        <source>Creating the QR and code…</source>
        <translation>ກຳລັງສ້າງຄິວອາ ແລະ ລະຫັດ…</translation>
    </message>
    <message>
        <source>12-digit code</source>
        <translation>ລະຫັດ 12 ຫຼັກ</translation>
    </message>
    <message>
        <source>Or read out this 12-digit code over the phone</source>
        <translation>ຫຼື ອ່ານລະຫັດ 12 ຫຼັກນີ້ທາງໂທລະສັບ</translation>
    </message>
    <message>
        <source>Get the code again</source>
        <translation>ຂໍລະຫັດອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Get a new code</source>
        <translation>ຂໍລະຫັດໃໝ່</translation>
    </message>
    <message>
        <source>This code no longer works.</source>
        <translation>ລະຫັດນີ້ໃຊ້ບໍ່ໄດ້ແລ້ວ</translation>
    </message>
    <message>
        <source>Works once</source>
        <translation>ໃຊ້ໄດ້ຄັ້ງດຽວ</translation>
    </message>
    <message>
        <source>Expired. Press Create new</source>
        <translation>ໝົດອາຍຸແລ້ວ ກົດສ້າງໃໝ່</translation>
    </message>
    <message>
        <source>Expires in %1 · works once</source>
        <translation>ໝົດອາຍຸໃນ %1 · ໃຊ້ໄດ້ຄັ້ງດຽວ</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>ສຳເນົາລິ້ງ</translation>
    </message>
    <message>
        <source>Link copied</source>
        <translation>ສຳເນົາລິ້ງແລ້ວ</translation>
    </message>
    <message>
        <source>Copy code</source>
        <translation>ສຳເນົາລະຫັດ</translation>
    </message>
    <message>
        <source>Code copied</source>
        <translation>ສຳເນົາລະຫັດແລ້ວ</translation>
    </message>
    <message>
        <source>Create new</source>
        <translation>ສ້າງໃໝ່</translation>
    </message>
    <message>
        <source>The person asking will see</source>
        <translation>ຜູ້ຂໍຈະເຫັນຊື່</translation>
    </message>
    <message>
        <source>Edit name</source>
        <translation>ແກ້ໄຂຊື່</translation>
    </message>
    <message>
        <source>Name the person asking will see</source>
        <translation>ຊື່ທີ່ຜູ້ຂໍຈະເຫັນ</translation>
    </message>
    <message>
        <source>Nobody sees the screen yet. You will see who asks, then choose view only or control before approving</source>
        <translation>ຍັງບໍ່ມີໃຜເຫັນໜ້າຈໍ ທ່ານຈະເຫັນວ່າໃຜຂໍ ແລ້ວເລືອກເບິ່ງຢ່າງດຽວ ຫຼື ຄວບຄຸມ ກ່ອນອະນຸມັດ</translation>
    </message>
    <message>
        <source>Works once · held for the person asking</source>
        <translation>ໃຊ້ໄດ້ຄັ້ງດຽວ · ຈອງໄວ້ໃຫ້ຜູ້ຂໍ</translation>
    </message>
    <message>
        <source>%1 asks to join this device</source>
        <translation>%1 ຂໍເຂົ້າຮ່ວມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>%1 is controlling this device</source>
        <translation>%1 ກຳລັງຄວບຄຸມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>%1 is viewing this screen</source>
        <translation>%1 ກຳລັງເບິ່ງໜ້າຈໍນີ້</translation>
    </message>
    <message>
        <source> · Nivor %1</source>
        <translation> · Nivor %1</translation>
    </message>
    <message>
        <source> · name from their PELMO staff account</source>
        <translation> · ຊື່ຈາກບັນຊີພະນັກງານ PELMO ຂອງເຂົາ</translation>
    </message>
    <message>
        <source> · name typed by them</source>
        <translation> · ຊື່ທີ່ເຂົາພິມເອງ</translation>
    </message>
    <message>
        <source>Encrypted</source>
        <translation>ເຂົ້າລະຫັດແລ້ວ</translation>
    </message>
    <message>
        <source>If you approve, the requester can use this device in your place. Only approve people you trust</source>
        <translation>ຖ້າທ່ານອະນຸມັດ ຜູ້ຂໍຈະໃຊ້ອຸປະກອນນີ້ແທນທ່ານໄດ້ ອະນຸມັດສະເພາະຄົນທີ່ທ່ານໄວ້ໃຈ</translation>
    </message>
    <message>
        <source>Don&apos;t know this person? Press Decline. Nivor will never ask for your password</source>
        <translation>ບໍ່ຮູ້ຈັກຄົນນີ້? ກົດປະຕິເສດ Nivor ຈະບໍ່ຂໍລະຫັດຜ່ານຂອງທ່ານເດັດຂາດ</translation>
    </message>
    <message>
        <source>What the requester may do</source>
        <translation>ສິ່ງທີ່ຜູ້ຂໍເຮັດໄດ້</translation>
    </message>
    <message>
        <source>Nivor cannot use the mouse and keyboard in this session yet.</source>
        <translation>Nivor ຍັງໃຊ້ເມົ້າ ແລະ ແປ້ນພິມໃນເຊດຊັນນີ້ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Open settings</source>
        <translation>ເປີດການຕັ້ງຄ່າ</translation>
    </message>
    <message>
        <source>Permission: can control</source>
        <translation>ສິດ: ຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>Permission: view only</source>
        <translation>ສິດ: ເບິ່ງຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Or let the requester only view.</source>
        <translation>ຫຼື ໃຫ້ຜູ້ຂໍເບິ່ງໄດ້ຢ່າງດຽວ</translation>
    </message>
</context>
<context>
    <name>StaffPill</name>
    <message>
        <source>PELMO staff</source>
        <translation>ພະນັກງານ PELMO</translation>
    </message>
</context>
<context>
    <name>DisplayReadiness</name>
    <message>
        <source>This is a Wayland session: Nivor can see and control the screen only in an X11 session.</source>
        <translation>ນີ້ແມ່ນເຊດຊັນ Wayland: Nivor ເຫັນ ແລະ ຄວບຄຸມໜ້າຈໍໄດ້ສະເພາະໃນເຊດຊັນ X11</translation>
    </message>
    <message>
        <source>Nivor cannot reach the X display of this session.</source>
        <translation>Nivor ຕິດຕໍ່ຈໍສະແດງຜົນ X ຂອງເຊດຊັນນີ້ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>The X display has no MIT-SHM, which Nivor needs to see the screen.</source>
        <translation>ຈໍສະແດງຜົນ X ບໍ່ມີ MIT-SHM ເຊິ່ງ Nivor ຕ້ອງໃຊ້ເພື່ອເຫັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>The X display has no XTEST, which Nivor needs to use the mouse and keyboard.</source>
        <translation>ຈໍສະແດງຜົນ X ບໍ່ມີ XTEST ເຊິ່ງ Nivor ຕ້ອງໃຊ້ເພື່ອໃຊ້ເມົ້າ ແລະ ແປ້ນພິມ</translation>
    </message>
    <message>
        <source>Log out, choose an X11 session on the login screen (such as &quot;GNOME on Xorg&quot;), log in and open Nivor again.</source>
        <translation>ອອກຈາກລະບົບ ເລືອກເຊດຊັນ X11 ຢູ່ໜ້າຈໍເຂົ້າສູ່ລະບົບ (ເຊັ່ນ &quot;GNOME on Xorg&quot;) ເຂົ້າສູ່ລະບົບ ແລ້ວເປີດ Nivor ອີກຄັ້ງ</translation>
    </message>
</context>
</TS>
