<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>FloatingTools</name>
    <message>
        <source>Can control</source>
        <translation>ຄວບຄຸມໄດ້</translation>
    </message>
    <message>
        <source>View only</source>
        <translation>ເບິ່ງໄດ້ຢ່າງດຽວ</translation>
    </message>
    <message>
        <source>Fold back into the circle</source>
        <translation>ພັບກັບເປັນວົງມົນ</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>ເຄື່ອງມື</translation>
    </message>
    <message>
        <source>More</source>
        <translation>ເພີ່ມເຕີມ</translation>
    </message>
    <message>
        <source>End remote</source>
        <translation>ສິ້ນສຸດການຄວບຄຸມທາງໄກ</translation>
    </message>
</context>
<context>
    <name>KeyboardPanel</name>
    <message>
        <source>Hide keyboard</source>
        <translation>ເຊື່ອງແປ້ນພິມ</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>ສະຫຼັບພາສາ</translation>
    </message>
    <message>
        <source>%1 shortcuts</source>
        <translation>ທາງລັດ %1</translation>
    </message>
    <message>
        <source>Hold %1</source>
        <translation>ກົດ %1 ຄ້າງໄວ້</translation>
    </message>
    <message>
        <source>With the next key</source>
        <translation>ພ້ອມປຸ່ມຖັດໄປ</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>ສຳເນົາ</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>ວາງ</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>ຕັດ</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>ເລືອກທັງໝົດ</translation>
    </message>
    <message>
        <source>Windows only</source>
        <translation>ສະເພາະ Windows</translation>
    </message>
    <message>
        <source>Select left</source>
        <translation>ເລືອກໄປທາງຊ້າຍ</translation>
    </message>
    <message>
        <source>Select right</source>
        <translation>ເລືອກໄປທາງຂວາ</translation>
    </message>
    <message>
        <source>Select up</source>
        <translation>ເລືອກຂຶ້ນໄປ</translation>
    </message>
    <message>
        <source>Select down</source>
        <translation>ເລືອກລົງໄປ</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>ໂຫຼດໃໝ່</translation>
    </message>
    <message>
        <source>Capture whole screen</source>
        <translation>ຖ່າຍພາບທັງຈໍ</translation>
    </message>
    <message>
        <source>Capture part of the screen</source>
        <translation>ຖ່າຍພາບບາງສ່ວນ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Keyboard</source>
        <translation>ແປ້ນພິມ</translation>
    </message>
    <message>
        <source>Displays</source>
        <translation>ຈໍພາບ</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>ໄຟລ໌</translation>
    </message>
    <message>
        <source>Original size</source>
        <translation>ຂະໜາດຕົວຈິງ</translation>
    </message>
    <message>
        <source>Viewer tools</source>
        <translation>ເຄື່ອງມືຂອງຜູ້ເບິ່ງ</translation>
    </message>
    <message>
        <source>Keyboard panel</source>
        <translation>ແຜງແປ້ນພິມ</translation>
    </message>
    <message>
        <source>The circle, a tool wants attention</source>
        <translation>ວົງມົນ ມີເຄື່ອງມືທີ່ຕ້ອງການຄວາມສົນໃຈ</translation>
    </message>
    <message>
        <source>The bar open</source>
        <translation>ແຖບເຄື່ອງມືເປີດຢູ່</translation>
    </message>
    <message>
        <source>The bar and the more panel</source>
        <translation>ແຖບເຄື່ອງມືແລະແຜງເພີ່ມເຕີມ</translation>
    </message>
    <message>
        <source>A PC: Shift held, the Ctrl shortcuts open</source>
        <translation>ພີຊີ: ກົດ Shift ຄ້າງໄວ້ ເປີດທາງລັດ Ctrl ຢູ່</translation>
    </message>
    <message>
        <source>A Mac: Shift held, the Command shortcuts open</source>
        <translation>Mac: ກົດ Shift ຄ້າງໄວ້ ເປີດທາງລັດ Command ຢູ່</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>ພາບ</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>ພໍດີຈໍ</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>ການເຊື່ອມຕໍ່</translation>
    </message>
</context>
</TS>
