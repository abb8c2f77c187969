<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>RemoteRequestPage</name>
    <message>
        <source>Waiting for approval</source>
        <translation>ກຳລັງລໍຖ້າການອະນຸມັດ</translation>
    </message>
    <message>
        <source>The sharer must approve before you see the screen</source>
        <translation>ຜູ້ແບ່ງປັນຕ້ອງອະນຸມັດກ່ອນ ທ່ານຈຶ່ງຈະເຫັນໜ້າຈໍ</translation>
    </message>
    <message>
        <source>Sharer</source>
        <translation>ຜູ້ແບ່ງປັນ</translation>
    </message>
    <message>
        <source>If this is not the device you are helping, cancel the request</source>
        <translation>ຖ້ານີ້ບໍ່ແມ່ນອຸປະກອນທີ່ທ່ານກຳລັງຊ່ວຍເຫຼືອ ໃຫ້ຍົກເລີກຄຳຂໍ</translation>
    </message>
    <message>
        <source>Waiting for the sharer to approve…</source>
        <translation>ກຳລັງລໍຖ້າໃຫ້ຜູ້ແບ່ງປັນອະນຸມັດ…</translation>
    </message>
    <message>
        <source>Cancel request</source>
        <translation>ຍົກເລີກຄຳຂໍ</translation>
    </message>
</context>
<context>
    <name>RemoteRequest</name>
    <message>
        <source>The sharer did not answer in time. Try again.</source>
        <translation>ຜູ້ແບ່ງປັນບໍ່ໄດ້ຕອບພາຍໃນເວລາ ກະລຸນາລອງໃໝ່</translation>
    </message>
    <message>
        <source>Too many wrong tries. Try again in 1 minute.</source>
        <translation>ລອງຜິດຫຼາຍເທື່ອເກີນໄປ ກະລຸນາລອງໃໝ່ໃນ 1 ນາທີ</translation>
    </message>
    <message numerus="yes">
        <source>Too many wrong tries. Try again in %n minutes.</source>
        <translation>
            <numerusform>ລອງຜິດຫຼາຍເທື່ອເກີນໄປ ກະລຸນາລອງໃໝ່ໃນ %n ນາທີ</numerusform>
            <numerusform>ລອງຜິດຫຼາຍເທື່ອເກີນໄປ ກະລຸນາລອງໃໝ່ໃນ %n ນາທີ</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Remote request</source>
        <translation>ຄຳຂໍຣີໂໝດ</translation>
    </message>
    <message>
        <source>Waiting for the sharer</source>
        <translation>ລໍຖ້າຜູ້ແບ່ງປັນ</translation>
    </message>
    <message>
        <source>Entering an own device, its last picture</source>
        <translation>ເຂົ້າອຸປະກອນຂອງຕົນເອງ ພ້ອມຮູບລ່າສຸດ</translation>
    </message>
    <message>
        <source>Declined</source>
        <translation>ຖືກປະຕິເສດ</translation>
    </message>
    <message>
        <source>Locked out for 61 seconds</source>
        <translation>ຖືກລັອກ 61 ວິນາທີ</translation>
    </message>
    <message>
        <source>Wide window</source>
        <translation>ໜ້າຕ່າງກວ້າງ</translation>
    </message>
</context>
</TS>
