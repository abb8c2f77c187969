<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>RemoteAsker</name>
    <message>
        <source>Wrong code from the authenticator app. Check the app and try again.</source>
        <translation>ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ ບໍ່ຖືກຕ້ອງ ກວດເບິ່ງແອັບ ແລ້ວລອງໃໝ່</translation>
    </message>
    <message>
        <source>Name the other side will see</source>
        <translation>ຊື່ທີ່ອີກຝ່າຍຈະເຫັນ</translation>
    </message>
    <message>
        <source>The sharer sees this name, marked as typed by you</source>
        <translation>ຜູ້ແບ່ງປັນຈະເຫັນຊື່ນີ້ ພ້ອມໝາຍວ່າ ທ່ານພິມເອງ</translation>
    </message>
</context>
<context>
    <name>ShowSecretButton</name>
    <message>
        <source>Hide what was typed</source>
        <translation>ເຊື່ອງສິ່ງທີ່ພິມ</translation>
    </message>
    <message>
        <source>Show what was typed</source>
        <translation>ສະແດງສິ່ງທີ່ພິມ</translation>
    </message>
</context>
<context>
    <name>UnattendedEntryDialog</name>
    <message>
        <source>Enter %1</source>
        <translation>ເຂົ້າ %1</translation>
    </message>
    <message>
        <source>Enter the password set on that device and the code your authenticator app shows now. Nobody needs to approve.</source>
        <translation>ໃສ່ລະຫັດຜ່ານ ທີ່ຕັ້ງໄວ້ໃນອຸປະກອນນັ້ນ ແລະ ລະຫັດທີ່ແອັບຢືນຢັນຕົວຕົນ ສະແດງຢູ່ຕອນນີ້ ບໍ່ຕ້ອງມີໃຜອະນຸມັດ</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>ລະຫັດຜ່ານ</translation>
    </message>
    <message>
        <source>A password uses English letters, digits and symbols only. Check whether the keyboard is set to another language.</source>
        <translation>ລະຫັດຜ່ານໃຊ້ໄດ້ສະເພາະ ຕົວອັກສອນພາສາອັງກິດ ຕົວເລກ ແລະ ສັນຍາລັກ ກວດເບິ່ງວ່າ ແປ້ນພິມຖືກຕັ້ງເປັນພາສາອື່ນ ຢູ່ຫຼືບໍ່</translation>
    </message>
    <message>
        <source>Code from your authenticator app</source>
        <translation>ລະຫັດຈາກແອັບຢືນຢັນຕົວຕົນ</translation>
    </message>
    <message>
        <source>No code?</source>
        <translation>ບໍ່ມີລະຫັດ?</translation>
    </message>
    <message>
        <source>Ask for approval instead</source>
        <translation>ຂໍໃຫ້ອະນຸມັດແທນ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Enter</source>
        <translation>ເຂົ້າ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Entry without approval</source>
        <translation>ເຂົ້າໂດຍບໍ່ຕ້ອງອະນຸມັດ</translation>
    </message>
    <message>
        <source>First ask: nothing typed yet</source>
        <translation>ຖາມຄັ້ງທຳອິດ: ຍັງບໍ່ໄດ້ພິມຫຍັງ</translation>
    </message>
    <message>
        <source>Password and a full code typed</source>
        <translation>ພິມລະຫັດຜ່ານ ແລະ ລະຫັດຄົບແລ້ວ</translation>
    </message>
    <message>
        <source>Again after a wrong code, the password kept</source>
        <translation>ອີກຄັ້ງຫຼັງລະຫັດຜິດ ໂດຍເກັບລະຫັດຜ່ານໄວ້</translation>
    </message>
    <message>
        <source>A password in another script, shown</source>
        <translation>ລະຫັດຜ່ານເປັນຕົວອັກສອນພາສາອື່ນ ສະແດງໃຫ້ເຫັນ</translation>
    </message>
    <message>
        <source>A low, narrow window</source>
        <translation>ໜ້າຕ່າງເຕ້ຍ ແລະ ແຄບ</translation>
    </message>
    <message>
        <source>The name the other side will see</source>
        <translation>ຊື່ທີ່ອີກຝ່າຍຈະເຫັນ</translation>
    </message>
</context>
</TS>
