<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Nivor %1 is ready</source>
        <translation>Nivor %1 ພ້ອມແລ້ວ</translation>
    </message>
    <message>
        <source>The update did not start. Try again.</source>
        <translation>ການອັບເດດບໍ່ໄດ້ເລີ່ມ ລອງໃໝ່ອີກຄັ້ງ</translation>
    </message>
    <message>
        <source>Downloading… %1%</source>
        <translation>ກຳລັງດາວໂຫຼດ… %1%</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>ອັບເດດ</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>ພາຍຫຼັງ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Update banner</source>
        <translation>ແຖບອັບເດດ</translation>
    </message>
    <message>
        <source>Offered</source>
        <translation>ມີໃຫ້ອັບເດດ</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>ກຳລັງເລີ່ມ</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>ກຳລັງດາວໂຫຼດ</translation>
    </message>
    <message>
        <source>Did not start</source>
        <translation>ບໍ່ໄດ້ເລີ່ມ</translation>
    </message>
    <message>
        <source>Narrow, did not start</source>
        <translation>ແຄບ, ບໍ່ໄດ້ເລີ່ມ</translation>
    </message>
    <message>
        <source>On the home screen</source>
        <translation>ຢູ່ໜ້າຫຼັກ</translation>
    </message>
</context>
</TS>
