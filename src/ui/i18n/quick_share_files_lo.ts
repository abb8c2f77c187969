<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>FileBatchCard</name>
    <message>
        <source>Cancel</source>
        <translation>ຍົກເລີກ</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>ປິດ</translation>
    </message>
</context>
<context>
    <name>FileOfferCard</name>
    <message>
        <source>Files will go to %1 and will not open by themselves</source>
        <translation>ໄຟລ໌ຈະຖືກບັນທຶກໄວ້ໃນ%1 ແລະ ຈະບໍ່ເປີດຂຶ້ນເອງ</translation>
    </message>
    <message>
        <source>Accept files</source>
        <translation>ຮັບໄຟລ໌</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>ປະຕິເສດ</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>File cards</source>
        <translation>ບັດໄຟລ໌</translation>
    </message>
    <message>
        <source>An offer of one file</source>
        <translation>ມີການສະເໜີສົ່ງໜຶ່ງໄຟລ໌</translation>
    </message>
    <message>
        <source>An offer of three files</source>
        <translation>ມີການສະເໜີສົ່ງສາມໄຟລ໌</translation>
    </message>
    <message>
        <source>Receiving</source>
        <translation>ກຳລັງຮັບ</translation>
    </message>
    <message>
        <source>Waiting for the other side</source>
        <translation>ລໍຖ້າອີກຝ່າຍ</translation>
    </message>
    <message>
        <source>Received and sending</source>
        <translation>ຮັບແລ້ວ ແລະ ກຳລັງສົ່ງ</translation>
    </message>
    <message>
        <source>Declined by the other side</source>
        <translation>ອີກຝ່າຍປະຕິເສດ</translation>
    </message>
    <message>
        <source>Receiving failed</source>
        <translation>ຮັບບໍ່ສຳເລັດ</translation>
    </message>
    <message>
        <source>Over the remote picture</source>
        <translation>ເທິງພາບໜ້າຈໍປາຍທາງ</translation>
    </message>
</context>
<context>
    <name>SessionFiles</name>
    <message>
        <source>1 byte</source>
        <translation>1 ໄບຕ໌</translation>
    </message>
    <message numerus="yes">
        <source>%n bytes</source>
        <translation>
            <numerusform>%n ໄບຕ໌</numerusform>
            <numerusform>%n ໄບຕ໌</numerusform>
        </translation>
    </message>
    <message>
        <source>This session cannot send files</source>
        <translation>ເຊດຊັນນີ້ສົ່ງໄຟລ໌ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>Wait until the previous files have been sent</source>
        <translation>ກະລຸນາລໍຖ້າຈົນກວ່າໄຟລ໌ກ່ອນໜ້າຈະສົ່ງແລ້ວ</translation>
    </message>
    <message>
        <source>No files chosen</source>
        <translation>ຍັງບໍ່ໄດ້ເລືອກໄຟລ໌</translation>
    </message>
    <message>
        <source>You can send up to %1 files at a time. Choose again.</source>
        <translation>ສົ່ງໄດ້ເທື່ອລະບໍ່ເກີນ %1 ໄຟລ໌. ກະລຸນາເລືອກໃໝ່.</translation>
    </message>
    <message>
        <source>Files over %1 cannot be sent</source>
        <translation>ສົ່ງໄຟລ໌ທີ່ໃຫຍ່ກວ່າ %1 ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>The chosen files cannot be opened</source>
        <translation>ເປີດໄຟລ໌ທີ່ເລືອກບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>The session has ended</source>
        <translation>ເຊດຊັນສິ້ນສຸດແລ້ວ</translation>
    </message>
    <message>
        <source>Not enough space on the other device</source>
        <translation>ອຸປະກອນອີກຝ່າຍມີບ່ອນບໍ່ພໍ</translation>
    </message>
    <message>
        <source>The files are larger than the other side accepts</source>
        <translation>ໄຟລ໌ໃຫຍ່ເກີນກວ່າທີ່ອີກຝ່າຍຮັບໄດ້</translation>
    </message>
    <message>
        <source>The other side cannot receive files</source>
        <translation>ອີກຝ່າຍຮັບໄຟລ໌ບໍ່ໄດ້</translation>
    </message>
    <message>
        <source>The other side is receiving other files</source>
        <translation>ອີກຝ່າຍກຳລັງຮັບໄຟລ໌ອື່ນຢູ່</translation>
    </message>
    <message>
        <source>The other side declined the files</source>
        <translation>ອີກຝ່າຍປະຕິເສດໄຟລ໌</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>ຍົກເລີກແລ້ວ</translation>
    </message>
    <message>
        <source>The other side cancelled</source>
        <translation>ອີກຝ່າຍຍົກເລີກແລ້ວ</translation>
    </message>
    <message>
        <source>Receiving files failed</source>
        <translation>ຮັບໄຟລ໌ບໍ່ສຳເລັດ</translation>
    </message>
    <message>
        <source>Sending files failed</source>
        <translation>ສົ່ງໄຟລ໌ບໍ່ສຳເລັດ</translation>
    </message>
    <message>
        <source>the Downloads folder</source>
        <translation>ໂຟນເດີດາວໂຫຼດ</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>ສະແດງໃນໂຟນເດີ</translation>
    </message>
    <message>
        <source>Waiting for your answer</source>
        <translation>ລໍຖ້າຄຳຕອບຈາກທ່ານ</translation>
    </message>
    <message>
        <source>Waiting for the other side to accept 1 file…</source>
        <translation>ລໍຖ້າອີກຝ່າຍຮັບ 1 ໄຟລ໌…</translation>
    </message>
    <message numerus="yes">
        <source>Waiting for the other side to accept %n files…</source>
        <translation>
            <numerusform>ລໍຖ້າອີກຝ່າຍຮັບ %n ໄຟລ໌…</numerusform>
            <numerusform>ລໍຖ້າອີກຝ່າຍຮັບ %n ໄຟລ໌…</numerusform>
        </translation>
    </message>
    <message>
        <source>Receiving 1 file · %1%</source>
        <translation>ກຳລັງຮັບ 1 ໄຟລ໌ · %1%</translation>
    </message>
    <message numerus="yes">
        <source>Receiving %n files · %1%</source>
        <translation>
            <numerusform>ກຳລັງຮັບ %n ໄຟລ໌ · %1%</numerusform>
            <numerusform>ກຳລັງຮັບ %n ໄຟລ໌ · %1%</numerusform>
        </translation>
    </message>
    <message>
        <source>Sending 1 file · %1%</source>
        <translation>ກຳລັງສົ່ງ 1 ໄຟລ໌ · %1%</translation>
    </message>
    <message numerus="yes">
        <source>Sending %n files · %1%</source>
        <translation>
            <numerusform>ກຳລັງສົ່ງ %n ໄຟລ໌ · %1%</numerusform>
            <numerusform>ກຳລັງສົ່ງ %n ໄຟລ໌ · %1%</numerusform>
        </translation>
    </message>
    <message>
        <source>Received 1 file</source>
        <translation>ໄດ້ຮັບ 1 ໄຟລ໌ແລ້ວ</translation>
    </message>
    <message numerus="yes">
        <source>Received %n files</source>
        <translation>
            <numerusform>ໄດ້ຮັບ %n ໄຟລ໌ແລ້ວ</numerusform>
            <numerusform>ໄດ້ຮັບ %n ໄຟລ໌ແລ້ວ</numerusform>
        </translation>
    </message>
    <message>
        <source>Sent 1 file</source>
        <translation>ສົ່ງ 1 ໄຟລ໌ແລ້ວ</translation>
    </message>
    <message numerus="yes">
        <source>Sent %n files</source>
        <translation>
            <numerusform>ສົ່ງ %n ໄຟລ໌ແລ້ວ</numerusform>
            <numerusform>ສົ່ງ %n ໄຟລ໌ແລ້ວ</numerusform>
        </translation>
    </message>
    <message>
        <source>Wants to send you 1 file · %1</source>
        <translation>ຕ້ອງການສົ່ງ 1 ໄຟລ໌ໃຫ້ທ່ານ · %1</translation>
    </message>
    <message numerus="yes">
        <source>Wants to send you %n files · %1</source>
        <translation>
            <numerusform>ຕ້ອງການສົ່ງ %n ໄຟລ໌ໃຫ້ທ່ານ · %1</numerusform>
            <numerusform>ຕ້ອງການສົ່ງ %n ໄຟລ໌ໃຫ້ທ່ານ · %1</numerusform>
        </translation>
    </message>
    <message>
        <source>This device does not allow saving files</source>
        <translation>ອຸປະກອນນີ້ບໍ່ອະນຸຍາດໃຫ້ບັນທຶກໄຟລ໌</translation>
    </message>
    <message>
        <source>Not enough space on this device</source>
        <translation>ອຸປະກອນນີ້ມີບ່ອນບໍ່ພໍ</translation>
    </message>
    <message>
        <source>Files cannot be saved on this device</source>
        <translation>ບັນທຶກໄຟລ໌ໃນອຸປະກອນນີ້ບໍ່ໄດ້</translation>
    </message>
</context>
</TS>
