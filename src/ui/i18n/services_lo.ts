<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>NativeTexts</name>
    <message>
        <source>Pictures</source>
        <translation>ຮູບພາບ</translation>
    </message>
    <message>
        <source>Choose a profile photo</source>
        <translation>ເລືອກຮູບໂປຣໄຟລ໌</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>ເລືອກ</translation>
    </message>
    <message>
        <source>Open Nivor</source>
        <translation>ເປີດ Nivor</translation>
    </message>
    <message>
        <source>Quit Nivor</source>
        <translation>ອອກຈາກ Nivor</translation>
    </message>
    <message>
        <source>Stop sharing</source>
        <translation>ຢຸດແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Send files…</source>
        <translation>ສົ່ງໄຟລ໌…</translation>
    </message>
    <message>
        <source>Share the clipboard</source>
        <translation>ແບ່ງປັນຄລິບບອດ</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>ສົ່ງ</translation>
    </message>
    <message>
        <source>Choose files to send, up to 5 at a time</source>
        <translation>ເລືອກໄຟລ໌ທີ່ຈະສົ່ງ ເທື່ອລະບໍ່ເກີນ 5 ໄຟລ໌</translation>
    </message>
    <message>
        <source>Sharing the screen. Tap to go back and stop</source>
        <translation>ກຳລັງແບ່ງປັນໜ້າຈໍ ແຕະເພື່ອກັບຄືນ ແລະ ຢຸດ</translation>
    </message>
    <message>
        <source>Waiting for someone to ask to join this device</source>
        <translation>ກຳລັງລໍຖ້າໃຫ້ມີຄົນຂໍເຂົ້າຮ່ວມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>Remoting another device</source>
        <translation>ກຳລັງຄວບຄຸມອຸປະກອນອື່ນຈາກໄລຍະໄກ</translation>
    </message>
    <message>
        <source>Send the Nivor link</source>
        <translation>ສົ່ງລິ້ງ Nivor</translation>
    </message>
    <message>
        <source>Send the Nivor QR</source>
        <translation>ສົ່ງ QR ຂອງ Nivor</translation>
    </message>
    <message>
        <source>Screen sharing status</source>
        <translation>ສະຖານະການແບ່ງປັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>Requests to join</source>
        <translation>ຄຳຂໍເຂົ້າຮ່ວມ</translation>
    </message>
    <message>
        <source>Screen sharing ended</source>
        <translation>ການແບ່ງປັນໜ້າຈໍສິ້ນສຸດແລ້ວ</translation>
    </message>
    <message>
        <source>Remote session about to drop</source>
        <translation>ການເຊື່ອມຕໍ່ທາງໄກກຳລັງຈະຫຼຸດ</translation>
    </message>
    <message>
        <source>Entries into your devices</source>
        <translation>ການເຂົ້າໃຊ້ອຸປະກອນຂອງທ່ານ</translation>
    </message>
    <message>
        <source>Someone wants to join this device</source>
        <translation>ມີຄົນຕ້ອງການເຂົ້າຮ່ວມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source>{name} wants to join. Tap to approve or decline</source>
        <translation>{name} ຕ້ອງການເຂົ້າຮ່ວມ ແຕະເພື່ອອະນຸມັດ ຫຼື ປະຕິເສດ</translation>
    </message>
    <message>
        <source>Someone wants to send you files</source>
        <translation>ມີຄົນຕ້ອງການສົ່ງໄຟລ໌ໃຫ້ທ່ານ</translation>
    </message>
    <message>
        <source>{name} wants to send files ({count}). Tap to accept or decline</source>
        <translation>{name} ຕ້ອງການສົ່ງໄຟລ໌ ({count}) ແຕະເພື່ອຮັບ ຫຼື ປະຕິເສດ</translation>
    </message>
    <message>
        <source>Screen sharing stopped</source>
        <translation>ຢຸດແບ່ງປັນໜ້າຈໍແລ້ວ</translation>
    </message>
    <message>
        <source>Tap to go back to Nivor</source>
        <translation>ແຕະເພື່ອກັບໄປທີ່ Nivor</translation>
    </message>
    <message>
        <source>Open Nivor and tap &quot;Share this screen&quot; to start sharing</source>
        <translation>ເປີດ Nivor ແລ້ວແຕະ &quot;ແບ່ງປັນໜ້າຈໍນີ້&quot; ເພື່ອເລີ່ມແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Screen sharing stopped. Try sharing again from Nivor</source>
        <translation>ການແບ່ງປັນໜ້າຈໍຢຸດລົງແລ້ວ ລອງແບ່ງປັນອີກຄັ້ງຈາກ Nivor</translation>
    </message>
    <message>
        <source>The other side left. Screen sharing ended</source>
        <translation>ອີກຝ່າຍອອກໄປແລ້ວ ການແບ່ງປັນໜ້າຈໍສິ້ນສຸດແລ້ວ</translation>
    </message>
    <message>
        <source>The other side was away from Nivor too long. Screen sharing ended</source>
        <translation>ອີກຝ່າຍບໍ່ໄດ້ຢູ່ໃນ Nivor ດົນເກີນໄປ ການແບ່ງປັນໜ້າຈໍສິ້ນສຸດແລ້ວ</translation>
    </message>
</context>
</TS>
