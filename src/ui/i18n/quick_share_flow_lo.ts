<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>ShareFlow</name>
    <message>
        <source> is controlling this device</source>
        <translation> ກຳລັງຄວບຄຸມອຸປະກອນນີ້</translation>
    </message>
    <message>
        <source> is viewing this screen</source>
        <translation> ກຳລັງເບິ່ງໜ້າຈໍນີ້</translation>
    </message>
    <message>
        <source>The connection dropped.</source>
        <translation>ການເຊື່ອມຕໍ່ຫຼຸດ.</translation>
    </message>
</context>
</TS>
