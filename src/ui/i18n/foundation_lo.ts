<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>FrameView</name>
    <message>
        <source>This platform can&apos;t show the picture yet</source>
        <translation>ແພລັດຟອມນີ້ຍັງສະແດງພາບບໍ່ໄດ້</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Root view</source>
        <translation>ມຸມມອງຫຼັກ</translation>
    </message>
    <message>
        <source>Ground</source>
        <translation>ພື້ນຫຼັງ</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>ກຳລັງເຮັດວຽກ</translation>
    </message>
    <message>
        <source>Waiting for an answer</source>
        <translation>ກຳລັງລໍຖ້າຄຳຕອບ</translation>
    </message>
    <message>
        <source>Person</source>
        <translation>ໃບໜ້າ</translation>
    </message>
    <message>
        <source>Loading mark</source>
        <translation>ເຄື່ອງໝາຍກຳລັງໂຫຼດ</translation>
    </message>
    <message>
        <source>Still</source>
        <translation>ຢຸດນິ່ງ</translation>
    </message>
    <message>
        <source>Logo</source>
        <translation>ໂລໂກ້</translation>
    </message>
    <message>
        <source>Code boxes</source>
        <translation>ຊ່ອງໃສ່ລະຫັດ</translation>
    </message>
    <message>
        <source>Empty</source>
        <translation>ຫວ່າງ</translation>
    </message>
    <message>
        <source>Two digits, focused</source>
        <translation>ສອງຕົວເລກ ກຳລັງພິມ</translation>
    </message>
    <message>
        <source>Six digits</source>
        <translation>ຄົບຫົກຕົວເລກ</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>ປິດການນຳໃຊ້</translation>
    </message>
    <message>
        <source>Frame view</source>
        <translation>ມຸມມອງພາບ</translation>
    </message>
    <message>
        <source>Looking for the picture</source>
        <translation>ກຳລັງຊອກຫາພາບ</translation>
    </message>
    <message>
        <source>No picture</source>
        <translation>ບໍ່ມີພາບ</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>ສືບຕໍ່</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>ຢຸດ</translation>
    </message>
    <message>
        <source>More</source>
        <translation>ເພີ່ມເຕີມ</translation>
    </message>
    <message>
        <source>Name of this device</source>
        <translation>ຊື່ຂອງອຸປະກອນນີ້</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) waiting</source>
        <translation>
            <numerusform>ມີ %n ໄຟລ໌ລໍຖ້າຢູ່</numerusform>
            <numerusform>ມີ %n ໄຟລ໌ລໍຖ້າຢູ່</numerusform>
        </translation>
    </message>
    <message>
        <source>Buttons and fields</source>
        <translation>ປຸ່ມ ແລະ ຊ່ອງປ້ອນຂໍ້ມູນ</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>ພ້ອມ</translation>
    </message>
    <message>
        <source>On an accent panel</source>
        <translation>ເທິງແຜງສີເນັ້ນ</translation>
    </message>
</context>
</TS>
