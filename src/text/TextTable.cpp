// The text table as data. Keys and English texts are the program's own and stay as they are, odd
// wording included: testers and existing translations refer to them. Every language has the same
// keys and the same "%s" placeholders; the text table test checks both.
#include "text/TextTable.h"

#include <array>

namespace lyra::detail {
namespace {

// kRows is built with std::to_array, which takes its element count from the braced list, so adding
// or removing a row needs no size written anywhere. Each row holds the key, then the English,
// French and Simplified Chinese texts, in that order. Placeholders such as {ProductName},
// {Version} and {CompanyName} appear unchanged in every language of a row, and so does a caption's
// "&", as in "&OK" and "确定(&O)". For example, BackupTrackSkipped has two "%s" in each of its three
// texts. Being constexpr at namespace scope, the table lives for the whole run.
constexpr std::array kRows = std::to_array<TTextRow>({
    // Backup types, languages and buttons shared by the dialogs.
    {"btDbOnly", "DB Only", "Les bases de données seulement", "仅数据库"},
    {"btDbAndFile", "DB and Files", "Les bases de données et fichiers", "数据库和文件"},
    {"English", "English", "Anglais", "英语(English)"},
    {"French", "French", "Français", "法语(French)"},
    {"SimplifiedChinese", "SimplifiedChinese", "Chinois Simplifié", "简体中文(Simplified Chinese)"},
    {"ButtonOkCaption", "&OK", "&Confirmer", "确定(&O)"},
    {"ButtonCancelCaption", "&Cancel", "&Annuler", "取消(&C)"},

    // Progress lines and messages of the jobs.
    {"BackupTracks", "Backup track %s ...", "Backup piste %s ...", "备份曲目 %s ..."},
    {"BackupPlaylists", "Backup playlist %s ...", "Backup de la liste de lecture %s ...",
     "备份播放列表 %s ..."},
    {"InitializeBackup", "Initialize backup...", "Initialiser le backup...", "初始化..."},
    {"BackupFinished", "Backup finished!", "Backup terminé!", "备份完成！"},
    {"BackupFailed", "Backup failed!", "Échec du backup!", "备份失败！"},
    {"BackupCancelConfirm", "Are you sure to cancel the backup?",
     "Voulez-vous vraiment annuler le backup?", "确定要取消备份吗？"},
    {"BackupCanceled", "Backup canceled!", "Backup annulé!", "备份已取消！"},
    {"CleariTunes", "Clear iTunes...", "Vidage d'iTunes...", "清空 iTunes..."},
    {"RestoreTracks", "Restore track %s ...", "Restauration de la piste %s ...", "恢复曲目 %s ..."},
    {"RestorePlaylists", "Restore playlist %s ...", "Restauration de la liste de lecture %s ...",
     "恢复播放列表 %s ..."},
    {"InitializeRestore", "Initialize restore...", "Initialiser la restauration...", "初始化..."},
    {"RestoreFinished", "Restore finished!", "Restauration terminée!", "恢复完成！"},
    {"RestoreCancelConfirm", "Are you sure to cancel the restore?",
     "Voulez-vous vraiment annuler la restauration?", "确定要取消恢复吗？"},
    {"RestoreCanceled", "Restore canceled!", "Restauration annulée!", "恢复已取消！"},
    {"InitializeUpdate", "Initialize update...", "Initialiser la mise à jour...", "初始化..."},
    {"UpdateFinished", "Update finished!", "Mise à jour terminée!", "更新完成！"},
    {"UpdateFailed", "Update failed!", "Échec de la mise à jour!", "更新失败！"},
    {"UpdateCancelConfirm", "Are you sure to cancel the update?",
     "Voulez-vous vraiment annuler la mise à jour?", "确定要取消更新吗？"},
    {"UpdateCanceled", "Update Canceled!", "Mise à jour annulée!", "更新已取消！"},
    {"BackupIgnore", "The file of track \"%s\" is not found, this track is skipped!",
     "Le document de piste \"%s\" est introuvable, cette piste a été sautée!",
     "曲目“%s”的文件未找到，该曲目被跳过！"},
    {"RestoreIgnore", "The file of track \"%s\" is not found, this track is skipped!",
     "Le document de piste \"%s\" est introuvable, cette piste a été sautée!",
     "曲目“%s”的文件未找到，该曲目被跳过！"},
    // Our own additions: the ends of jobs and the name checks that the original table lacked.
    {"BackupNameInvalid",
     "The backup name \"%s\" can not be used as a folder name: it must not be \".\" or \"..\", "
     "nor end with a dot, nor contain / \\ : * ? \" < > | or control characters, nor be a name "
     "that Windows reserves (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with an "
     "extension). Please input another name!",
     "Le nom de backup \"%s\" ne peut pas servir de nom de dossier : il ne doit pas être \".\" "
     "ou \"..\", ni finir par un point, ni contenir / \\ : * ? \" < > | ou des caractères de "
     "contrôle, ni être un nom que Windows réserve (CON, PRN, AUX, NUL, COM1 à COM9, LPT1 à LPT9, "
     "même avec une extension). Veuillez saisir un autre nom!",
     "备份名称“%s”不能用作文件夹名称：不能是“.”或“..”，不能以点结尾，"
     "也不能包含 / \\ : * ? \" < > | 或控制字符，"
     "也不能是 Windows 保留的名称（CON、PRN、AUX、NUL、COM1 至 COM9、LPT1 至 LPT9，"
     "带扩展名也不行）。请输入其他名称！"},
    {"BackupTrackSkipped", "The track \"%s\" is skipped: %s", "La piste \"%s\" a été sautée : %s",
     "曲目“%s”被跳过：%s"},
    {"BackupPlaylistSkipped", "The playlist \"%s\" is skipped: %s",
     "La liste de lecture \"%s\" a été sautée : %s", "播放列表“%s”被跳过：%s"},
    {"RestoreFailed", "Restore failed!", "Échec de la restauration!", "恢复失败！"},
    {"UpdateMoveAsideFailed",
     "The backup folder could not be moved aside to \"%s\" (%s). The backup was not changed.",
     "Le dossier de backup n'a pas pu être déplacé vers \"%s\" (%s). Le backup n'a pas été "
     "modifié.",
     "无法将备份文件夹移到“%s”（%s）。备份未被更改。"},
    {"UpdateOldFolderKept",
     "The folder \"%s\" holds files that did not belong to the old backup; they were left there.",
     "Le dossier \"%s\" contient des fichiers qui n'appartenaient pas à l'ancien backup ; ils y "
     "ont été laissés.",
     "文件夹“%s”包含不属于旧备份的文件，这些文件被保留在原处。"},
    {"UpgradeFinished", "{ProductName} has been upgraded to new version %s successfully!",
     "{ProductName} a été mis à jour avec succès à la nouvelle version %s!",
     "{ProductName} 已成功升级到新版本 %s!"},

    // The summary at the end of a job: what was done, and what was skipped and why.
    {"SummaryStored", "Stored: %s tracks, %s playlists.",
     "Sauvegardé : %s pistes, %s listes de lecture.", "已备份：%s 首曲目，%s 个播放列表。"},
    {"SummaryRestored", "Restored: %s tracks, %s playlists.",
     "Restauré : %s pistes, %s listes de lecture.", "已恢复：%s 首曲目，%s 个播放列表。"},
    {"SummaryCopies", "Media files copied: %s.", "Fichiers multimédias copiés : %s.",
     "已复制媒体文件：%s 个。"},
    {"SummarySkipped", "Skipped: %s.", "Sautés : %s.", "已跳过：%s 项。"},
    {"SummaryMore", "... and %s more", "... et %s de plus", "……另有 %s 项"},
    {"SummarySkippedTitle", "Skipped items", "Éléments sautés", "跳过的项目"},
    {"SkipFileNotFound", "file not found", "fichier introuvable", "文件未找到"},
    {"SkipNoLocation", "no location", "aucun emplacement", "没有位置"},
    {"SkipNotMedia", "not a media file the library can play",
     "pas un fichier multimédia que la bibliothèque peut lire", "不是资料库可以播放的媒体文件"},
    {"SkipCloudTrack", "a cloud track", "une piste dans le nuage", "云端曲目"},
    {"SkipOtherKind", "a track that is neither a file nor an address",
     "une piste qui n'est ni un fichier ni une adresse", "既不是文件也不是地址的曲目"},
    {"SkipTextTooLong", "text too long for the file format",
     "texte trop long pour le format de fichier", "文本超出文件格式允许的长度"},
    {"SkipCopyFailed", "copy failed", "échec de la copie", "复制失败"},
    {"SkipFolderSkipped", "its folder was skipped", "son dossier a été sauté", "其文件夹被跳过"},

    // Names, paths and sizes that work across Windows and Linux.
    {"BackupNameAsideClash",
     "The backup name \"%s\" can not be used beside the folder \"%s\": an update sets a backup's "
     "folder aside under its name followed by \"_bak\". Please input another name!",
     "Le nom de backup \"%s\" ne peut pas être utilisé à côté du dossier \"%s\" : une mise à "
     "jour met le dossier d'un backup de côté sous son nom suivi de \"_bak\". Veuillez saisir un "
     "autre nom!",
     "备份名称“%s”不能与文件夹“%s”并存："
     "更新时会把备份文件夹暂时改名为原名加“_bak”。请输入其他名称！"},
    {"BackupLocationNotStored",
     "The path of track \"%s\" is too long to be stored; the track is kept with its copy in the "
     "backup, from which a restore takes it.",
     "Le chemin de la piste \"%s\" est trop long pour être enregistré ; la piste est gardée avec "
     "sa copie dans le backup, d'où une restauration la reprendra.",
     "曲目“%s”的路径太长，无法保存；该曲目连同其在备份中的副本一起保留，恢复时将使用该副本。"},
    // Crash-safe jobs: the lock of a backup, recovery of interrupted jobs, the "_bak" folders no
    // journal explains, and the library's files that a removal keeps.
    {"BackupInUse",
     "The backup in \"%s\" is in use: another job of {ProductName} is working on it. Try again "
     "when it has finished.",
     "Le backup dans \"%s\" est en cours d'utilisation : une autre tâche de {ProductName} y "
     "travaille. Réessayez quand elle sera terminée.",
     "“%s”中的备份正在使用：{ProductName} 的另一项任务正在处理它。请在其完成后重试。"},
    {"RecoveryBackupUndone",
     "The backup \"%s\" was interrupted before it was complete; its unfinished folder was "
     "removed.",
     "Le backup \"%s\" a été interrompu avant d'être complet ; son dossier inachevé a été "
     "supprimé.",
     "备份“%s”在完成前被中断，其未完成的文件夹已被删除。"},
    {"RecoveryBackupFinished",
     "The backup \"%s\" was interrupted after it was complete; it has been added to the list.",
     "Le backup \"%s\" a été interrompu après être devenu complet ; il a été ajouté à la liste.",
     "备份“%s”在完成后被中断，已将其加入列表。"},
    {"RecoveryUpdateUndone",
     "The update of the backup \"%s\" was interrupted; the backup is as it was before.",
     "La mise à jour du backup \"%s\" a été interrompue ; le backup est tel qu'il était avant.",
     "备份“%s”的更新被中断，备份已恢复为更新前的状态。"},
    {"RecoveryUpdateFinished",
     "The update of the backup \"%s\" was interrupted after the new backup was complete; it has "
     "been finished.",
     "La mise à jour du backup \"%s\" a été interrompue après que le nouveau backup était "
     "complet ; elle a été terminée.",
     "备份“%s”的更新在新备份完成后被中断，现已完成。"},
    {"RecoveryDeleteFinished",
     "The removal of the backup \"%s\" was interrupted; it has been finished.",
     "La suppression du backup \"%s\" a été interrompue ; elle a été terminée.",
     "备份“%s”的删除被中断，现已完成。"},
    {"RecoveryNotFinished",
     "An interrupted job on the backup \"%s\" could not be finished yet (%s). It will be tried "
     "again.",
     "Une tâche interrompue sur le backup \"%s\" n'a pas encore pu être terminée (%s). Elle sera "
     "reprise.",
     "备份“%s”上被中断的任务尚无法完成（%s），稍后将再次尝试。"},
    {"RecoveryKeptInUse",
     "%s media file(s) in \"%s\" were kept because the music library still uses them.",
     "%s fichier(s) multimédia dans \"%s\" ont été conservés car la bibliothèque musicale les "
     "utilise encore.",
     "有 %s 个媒体文件（位于“%s”）被保留，因为音乐库仍在使用它们。"},
    {"RecoveryAsidePutBack",
     "The folder \"%s\" held the backup \"%s\" with nothing in its place; it has been put back.",
     "Le dossier \"%s\" contenait le backup \"%s\", sans rien à sa place ; il a été remis en "
     "place.",
     "文件夹“%s”中保存着备份“%s”，而其原位置为空；已将其放回原处。"},
    {"RecoveryAsideLeftover",
     "The folder \"%s\" is left over from an update of the backup \"%s\" that was interrupted, "
     "and nothing tells how far it got. It holds %s.",
     "Le dossier \"%s\" reste d'une mise à jour interrompue du backup \"%s\", et rien ne dit "
     "jusqu'où elle est allée. Il contient %s.",
     "文件夹“%s”是备份“%s”一次被中断的更新留下的，无法得知更新进行到哪一步。其中包含%s。"},
    {"RecoveryAsideHoldsBackup", "a whole backup made on %s with %s tracks and %s playlists",
     "un backup complet fait le %s avec %s pistes et %s listes de lecture",
     "一个完整的备份（创建于 %s，含 %s 首曲目和 %s 个播放列表）"},
    {"RecoveryAsideHoldsRemoval", "what is left of a backup that was being removed (%s files)",
     "ce qui reste d'un backup en cours de suppression (%s fichiers)",
     "一个正在删除的备份的剩余部分（%s 个文件）"},
    {"RecoveryAsideHoldsFiles", "%s files but no backup", "%s fichiers mais aucun backup",
     "%s 个文件，但没有备份"},
    {"RecoveryAskPutBack",
     "Put it back in place of the backup \"%s\"? The backup there now is then removed, but for "
     "the files the music library still uses.",
     "Le remettre à la place du backup \"%s\" ? Le backup qui s'y trouve est alors supprimé, "
     "sauf les fichiers que la bibliothèque musicale utilise encore.",
     "是否将其放回以替换备份“%s”？当前位置的备份随后将被删除，但音乐库仍在使用的文件会保留。"},
    {"RecoveryAskDiscard",
     "Remove the folder \"%s\" instead? The files the music library still uses are kept.",
     "Supprimer plutôt le dossier \"%s\" ? Les fichiers que la bibliothèque musicale utilise "
     "encore sont conservés.",
     "是否改为删除文件夹“%s”？音乐库仍在使用的文件将被保留。"},
    {"RecoveryHowTo",
     "To put it back in place of the backup: lyrasafe-cli recover \"%s\" --put-back. To remove "
     "it: lyrasafe-cli recover \"%s\" --discard.",
     "Pour le remettre à la place du backup : lyrasafe-cli recover \"%s\" --put-back. Pour le "
     "supprimer : lyrasafe-cli recover \"%s\" --discard.",
     "要将其放回以替换备份：lyrasafe-cli recover \"%s\" --put-back。要删除它：lyrasafe-cli "
     "recover \"%s\" --discard。"},
    {"RecoveryAsideNotWhole",
     "The folder \"%s\" holds no whole backup, so it cannot take the backup's place.",
     "Le dossier \"%s\" ne contient aucun backup complet : il ne peut pas prendre la place du "
     "backup.",
     "文件夹“%s”中没有完整的备份，因此不能替换该备份。"},
    {"RecoveryAsideSwapFailed",
     "The folder \"%s\" could not take the backup's place (%s). Nothing was changed.",
     "Le dossier \"%s\" n'a pas pu prendre la place du backup (%s). Rien n'a été modifié.",
     "文件夹“%s”无法替换该备份（%s）。未做任何更改。"},
    {"RecoveryAsideDiscarded", "The folder \"%s\" was removed.",
     "Le dossier \"%s\" a été supprimé.", "文件夹“%s”已被删除。"},
    {"BackupNameFolderNotListedWhole",
     "The folder \"%s\" is not in the list of backups, but it holds a whole backup: Import adds "
     "it to the list.",
     "Le dossier \"%s\" n'est pas dans la liste des backups, mais il contient un backup "
     "complet : Importer l'ajoute à la liste.",
     "文件夹“%s”不在备份列表中，但其中有一个完整的备份：“导入”可将其加入列表。"},
    {"BackupNameFolderNotListed",
     "The folder \"%s\" is not in the list of backups and holds no backup; it was left as it is.",
     "Le dossier \"%s\" n'est pas dans la liste des backups et ne contient aucun backup ; il a "
     "été laissé tel quel.",
     "文件夹“%s”不在备份列表中，其中也没有备份；它保持原样。"},
    {"DeleteNotFinished",
     "The backup could not be removed completely (%s). It stays in the list, and the removal is "
     "finished the next time {ProductName} runs.",
     "Le backup n'a pas pu être supprimé entièrement (%s). Il reste dans la liste, et la "
     "suppression sera terminée au prochain lancement de {ProductName}.",
     "无法完全删除该备份（%s）。它仍保留在列表中，删除将在 {ProductName} 下次运行时完成。"},

    // The restore's checks before it empties the library, its question, and how a failure left it.
    {"RestoreLossIntro",
     "Restoring this backup will not bring back everything the library holds now.",
     "La restauration de ce backup ne rendra pas tout ce que la bibliothèque contient maintenant.",
     "恢复此备份无法找回资料库中现有的全部内容。"},
    {"RestoreLossLibrary", "The restore removes %s tracks and %s playlists from the library.",
     "La restauration supprime %s pistes et %s listes de lecture de la bibliothèque.",
     "恢复将从资料库中删除 %s 首曲目和 %s 个播放列表。"},
    {"RestoreLossBackup",
     "The backup holds %s tracks and %s playlists; %s of the tracks can be put back.",
     "Le backup contient %s pistes et %s listes de lecture ; %s de ces pistes peuvent être "
     "restaurées.",
     "备份中有 %s 首曲目和 %s 个播放列表；其中 %s 首曲目可以恢复。"},
    {"RestoreLossNoTracks",
     "The backup holds no tracks at all: the library will be left without any.",
     "Le backup ne contient aucune piste : la bibliothèque restera sans aucune piste.",
     "备份中没有任何曲目：恢复后资料库将没有曲目。"},
    {"RestoreLossTracks", "Tracks that can not be put back: %s.",
     "Pistes qui ne peuvent pas être restaurées : %s.", "无法恢复的曲目：%s 首。"},
    {"RestoreSnapshotDamaged",
     "The backup file \"%s\" is damaged, so it was not restored; the library was not changed:",
     "Le fichier de backup \"%s\" est endommagé, il n'a donc pas été restauré ; la bibliothèque "
     "n'a pas été modifiée :",
     "备份文件“%s”已损坏，因此未恢复；资料库未被更改："},
    {"RestoreLibraryNotWritable",
     "The library can not be saved (%s), so the restore was not started; the library was not "
     "changed.",
     "La bibliothèque ne peut pas être enregistrée (%s), la restauration n'a donc pas commencé ; "
     "la bibliothèque n'a pas été modifiée.",
     "无法保存资料库（%s），因此未开始恢复；资料库未被更改。"},
    {"RestoreLibraryNotSaved", "The restored library could not be saved (%s).",
     "La bibliothèque restaurée n'a pas pu être enregistrée (%s).",
     "无法保存恢复后的资料库（%s）。"},
    {"RestoreRolledBack", "The library was put back as it was before the restore.",
     "La bibliothèque a été remise dans l'état où elle était avant la restauration.",
     "资料库已还原为恢复前的状态。"},
    {"RestorePartlyDone", "The library holds what was restored before the failure.",
     "La bibliothèque contient ce qui a été restauré avant l'échec.",
     "资料库中保留了失败前已恢复的内容。"},

    // The crash report dialog.
    {"FormExceptionCaption", "Unknown Exception", "Exception inconnue", "未知异常"},
    {"FormExceptionlbl1", "A unknown exception occurred.", "Une exception inconnue s'est produite.",
     "发生了一个未知异常。"},
    {"FormExceptionlbl2",
     "You can send us a email with following exception detail info to help us to solve this "
     "problem.",
     "Vous pouvez nous envoyer un e-mail avec les détails de l'exception ci-dessous pour nous "
     "aider à résoudre ce problème.",
     "您可以将以下异常详细信息通过电子邮件发送给我们，以帮助我们解决此问题。"},
    {"FormExceptionbtnCloseApplication", "Close &Application", "Fermer &Application",
     "关闭应用程序(&A)"},
    {"FormExceptionbtnContinue", "&Continue", "&Continuer", "继续(&C)"},

    // The main window: caption, tool buttons and menu items, list columns, messages.
    {"FormMainCaption", "{ProductName}", "{ProductName}", "{ProductName}"},
    {"FormMainButtonImportHint", "Import", "Importer", "导入"},
    {"FormMainButtonBackupHint", "Backup", "Sauvegarder", "备份"},
    {"FormMainButtonViewHint", "View", "Afficher", "查看"},
    {"FormMainButtonRestoreHint", "Restore", "Restaurer", "恢复"},
    {"FormMainButtonUpdateHint", "Update", "Mettre à jour", "更新"},
    {"FormMainButtonDeleteHint", "Delete", "Supprimer", "删除"},
    {"FormMainButtonViewFromFolderHint", "View from Folder", "Afficher depuis un dossier",
     "从文件夹查看"},
    {"FormMainButtonRestoreFromFolderHint", "Restore from Folder", "Restaurer depuis un dossier",
     "从文件夹恢复"},
    {"FormMainButtonOptionsHint", "Options", "Options", "选项"},
    {"FormMainButtonHelpHint", "Help", "Aide", "帮助"},
    {"FormMainButtonExitHint", "Exit", "Quitter", "退出"},
    {"FormMainButtonAboutHint", "About {ProductName}", "À Propos de {ProductName}",
     "关于 {ProductName}"},
    {"FormMainColumnNameCaption", "Name", "Nom", "名称"},
    {"FormMainColumnBackupTimeCaption", "Backup Time", "Date du backup", "备份时间"},
    {"FormMainColumnCreatorCaption", "Creator", "Créateur", "创建者"},
    {"FormMainColumnTypeCaption", "Type", "Type", "类型"},
    {"FormMainColumnTracksCaption", "Tracks", "Pistes", "曲目"},
    {"FormMainFolderDialogCaption", "Please select a backup folder:",
     "Veuillez sélectionner un fichier de backup:", "请选择一个备份目录:"},
    {"FormMainMessageSameName",
     "The backup with the same name is already exsits. Please input another name!",
     "Un backup du même nom existe déjà. Veuillez saisir un autre nom!",
     "已存在同名的备份，请输入其他名称！"},
    {"FormMainMessageRestore",
     "Restore iTunes backup will clear all tracks and playlists in the iTunes now, would you "
     "like to continue?",
     "La restauration du backup va effacer maintenant toutes les pistes et listes de lecture "
     "d'iTunes. Voulez-vous continuer?",
     "恢复 iTunes 备份将立即清除 iTunes 中的所有曲目和播放列表，是否继续？"},
    {"FormMainMessageDelete", "Are you want to delete this backup?",
     "Voulez-vous supprimer ce backup?", "确定要删除此备份吗？"},
    {"FormMainNoBackup", "There is no iTunes backup in this folder!",
     "Ce dossier ne contient aucun backup iTunes!", "此文件夹中没有 iTunes 备份！"},
    {"FormMainNoEnoughSpace",
     "There is no enough disk space for backup, please free disk space or change the backup "
     "location, then try again!",
     "Il n'y a pas assez d'espace disque pour le backup. Veuillez libérer de l'espace disque ou "
     "changer l'emplacement du backup, puis réessayer!",
     "磁盘空间不足，无法备份。请释放磁盘空间或更改备份位置，然后重试！"},
    {"FormMainMessageBackupRemind",
     "There has no backup of your iTunes library, would you like to create a backup now?",
     "Votre bibliothèque iTunes n'a encore aucun backup. Voulez-vous en créer un maintenant?",
     "您的 iTunes 资料库还没有备份，是否现在创建一个备份？"},
    {"FormMainMessageBackupFileNotExists",
     "The file of this backup is not found, would you like to remove this backup record?",
     "Le fichier de ce backup est introuvable. Voulez-vous supprimer cet enregistrement de "
     "backup?",
     "未找到此备份的文件，是否删除此备份记录？"},
    {"FormMainBackupExists",
     "The backup record of this folder is already exists, can not import it again!",
     "L'enregistrement de backup de ce dossier existe déjà, impossible de l'importer à nouveau!",
     "此文件夹的备份记录已存在，不能再次导入！"},

    // The Backup dialog.
    {"FormBackupCaption", "Backup", "Backup", "备份"},
    {"FormBackupLabelCaption",
     "Please input backup info:", "Veuillez saisir les informations du backup:", "请输入备份信息:"},
    {"FormBackupLabelBackupNameCaption", "Backup Name", "Nom du backup", "备份名称"},
    {"FormBackupLabelCreatorCaption", "Creator", "Créateur", "创建者"},
    {"FormBackupLabelBackupTypeCaption", "Backup Type", "Type de backup", "备份类型"},
    {"FormBackupMessageInputBackupName", "Please input a backup name!",
     "Veuillez saisir un nom de backup!", "请输入备份名称！"},

    // The backup viewer.
    {"FormViewCaption", "View", "Affichage", "查看"},
    {"FormViewColumnName", "Name", "Nom", "名称"},
    {"FormViewColumnTime", "Time", "Durée", "时长"},
    {"FormViewColumnArtist", "Artist", "Artiste", "艺术家"},
    {"FormViewColumnAlbum", "Album", "Album", "专辑"},
    {"FormViewColumnGenre", "Genre", "Genre", "流派"},
    {"FormViewColumnRating", "Rating", "Classement", "评分"},
    {"FormViewColumnPlayCount", "Play Count", "Nombre de lectures", "播放次数"},
    {"FormViewColumnLastPlayed", "Last Played", "Dernière lecture", "上次播放"},

    // The Options dialog.
    {"FormOptionsCaption", "Options", "Options", "选项"},
    {"FormOptionsLabelLanguageCaption",
     "&Select Language:", "&Sélectionner la Langue:", "选择语言(&S):"},
    {"FormOptionsLabelDefBackupType",
     "&Default Backup Type:", "Type de backup par &défaut:", "默认备份类型(&D):"},
    {"FormOptionsLabelBackupFolder", "&Backup Folder", "Dossier de &backup", "备份文件夹(&B)"},
    {"FormOptionsFolderDialogCaption", "Please select a backup folder:",
     "Veuillez selectionner un fichier de backup:", "请选择备份目录:"},

    // A restore that brings back what the user had: the track details option and the messages
    // on cloud tracks and on details the application refused.
    {"FormOptionsRestoreTrackDetails", "&Restore track details (play counts, ratings ...)",
     "&Restaurer les détails (lectures, notes ...)", "恢复曲目详细信息（播放次数、评分…）(&R)"},
    {"BackupCloudTracks",
     "The %s cloud tracks are recorded in the backup with their details, but a restore cannot "
     "bring them back: they have no file on this computer.",
     "Les %s pistes du nuage sont enregistrées dans le backup avec leurs détails, mais une "
     "restauration ne peut pas les ramener : elles n'ont pas de fichier sur cet ordinateur.",
     "这 %s "
     "首云端曲目已连同详细信息记录在备份中，但恢复无法带回它们：它们在这台计算机上没有文件。"},
    {"RestoreCloudTracks", "%s cloud tracks: add them again from the application.",
     "%s pistes du nuage : ajoutez-les de nouveau depuis l'application.",
     "%s 首云端曲目：请从应用程序中重新添加。"},
    {"RestoreCloudTracksKept",
     "%s of them are still in the library and are back in their playlists.",
     "%s d'entre elles sont encore dans la bibliothèque et de retour dans leurs listes de lecture.",
     "其中 %s 首仍在资料库中，已回到各自的播放列表。"},
    {"RestoreDetailsRefused",
     "The application refused some details of %s tracks or playlists, which are restored "
     "without them: %s",
     "L'application a refusé certains détails de %s pistes ou listes de lecture, qui sont "
     "restaurées sans eux : %s",
     "应用程序拒绝了 %s 个曲目或播放列表的部分详细信息，它们已在没有这些信息的情况下恢复：%s"},

    // The About dialog.
    {"FormAboutCaption", "About {ProductName}", "À propos de {ProductName}", "关于 {ProductName}"},
    {"FormAboutLabelProductCaption", "{ProductName} Version {Version}",
     "{ProductName} Version {Version}", "{ProductName} Version {Version}"},
    {"FormAboutLabelCopyrightCaption", "Copyright (C) {CompanyName} All rights reserved.",
     "Copyright (C) {CompanyName} Tous droits réservés.",
     "版权所有 (C) {CompanyName} 保留所有权利。"},

    // Check: whether a backup is whole (the window's Check command and lyrasafe-cli check).
    {"FormMainMenuCheckCaption", "Check", "Vérifier", "检查"},
    {"CheckProblemsTitle", "Problems", "Problèmes", "问题"},
    {"CheckBegin", "Checking the backup...", "Vérification de la sauvegarde...", "正在检查备份..."},
    {"CheckTracks", "Checking %s", "Vérification de %s", "正在检查 %s"},
    {"CheckConfirmStop", "Do you want to stop checking the backup?",
     "Voulez-vous arrêter la vérification de la sauvegarde ?", "您要停止检查备份吗？"},
    {"CheckCancelled", "The check was cancelled.", "La vérification a été annulée.",
     "检查已取消。"},
    {"CheckFailed", "The backup could not be checked.", "La sauvegarde n'a pas pu être vérifiée.",
     "无法检查备份。"},
    {"CheckFinished", "The backup was checked.", "La sauvegarde a été vérifiée.", "备份已检查。"},
    {"CheckWhole", "The backup is whole.", "La sauvegarde est complète.", "备份完整无缺。"},
    {"CheckProblems", "Problems found: %s.", "Problèmes trouvés : %s.", "发现问题：%s 个。"},
    {"CheckCounted", "Looked at: %s tracks, %s playlists, %s media copies, %s original files.",
     "Examiné : %s pistes, %s listes de lecture, %s copies de fichiers multimédias, %s fichiers "
     "d'origine.",
     "已检查：%s 首曲目，%s 个播放列表，%s 个媒体副本，%s 个原始文件。"},
    {"CheckCopiesRead", "Media copies read and compared with their checksum: %s.",
     "Copies lues et comparées à leur somme de contrôle : %s.",
     "已读取并与校验和比较的媒体副本：%s 个。"},
    {"CheckNoChecksums",
     "This backup records no checksums (it was made by an earlier version): the content of its "
     "media copies was not compared.",
     "Cette sauvegarde ne contient aucune somme de contrôle (elle a été faite par une version "
     "précédente) : le contenu de ses copies n'a pas été comparé.",
     "此备份没有记录校验和（由旧版本创建）：未比较其媒体副本的内容。"},
    {"CheckNoRecord", "the snapshot holds no backup record",
     "l'instantané ne contient aucun enregistrement de sauvegarde", "快照中没有备份记录"},
    {"CheckWhereRows", "the snapshot's record against its rows",
     "l'enregistrement de l'instantané face à ses lignes", "快照记录与其数据行"},
    {"CheckWhereCatalog", "the catalog against the snapshot", "le catalogue face à l'instantané",
     "目录与快照"},
    {"CheckCountsDiffer", "%s, %s: %s against %s", "%s, %s : %s contre %s", "%s，%s：%s 对 %s"},
    {"CheckSizeDetail", "%s bytes recorded, %s bytes found",
     "%s octets enregistrés, %s octets trouvés", "记录 %s 字节，实际 %s 字节"},
    {"CheckContentDetail", "recorded %s, found %s", "enregistrée %s, trouvée %s",
     "记录为 %s，实际为 %s"},
    {"CheckProblemDatabase", "damaged snapshot", "instantané endommagé", "快照已损坏"},
    {"CheckProblemCounts", "counts differ", "les comptes diffèrent", "计数不一致"},
    {"CheckProblemLocationOutside", "copy's location leads outside the backup folder",
     "l'emplacement de la copie mène hors du dossier de sauvegarde", "副本位置指向备份文件夹之外"},
    {"CheckProblemCopyMissing", "copy missing", "copie manquante", "副本缺失"},
    {"CheckProblemCopyLinked", "symbolic link in the copy's place",
     "lien symbolique à la place de la copie", "副本位置上是符号链接"},
    {"CheckProblemCopyNotAFile", "copy is not a file", "la copie n'est pas un fichier",
     "副本不是文件"},
    {"CheckProblemCopySize", "copy has the wrong size", "la copie n'a pas la bonne taille",
     "副本大小不符"},
    {"CheckProblemCopyUnreadable", "copy cannot be read", "la copie ne peut pas être lue",
     "副本无法读取"},
    {"CheckProblemNoChecksum", "no checksum recorded for the copy",
     "aucune somme de contrôle enregistrée pour la copie", "副本没有记录校验和"},
    {"CheckProblemCopyContent", "copy's content has changed", "le contenu de la copie a changé",
     "副本内容已改变"},
    {"CheckProblemOriginalMissing", "original file missing", "fichier d'origine manquant",
     "原始文件缺失"},

    // Linux desktop: the files of an earlier version moved to this version's folders (%s: each
    // move as "old path → new path", separated by "; ").
    {"FilesOfEarlierVersionMoved", "Moved the files of an earlier version: %s",
     "Fichiers d'une version précédente déplacés : %s", "已移动旧版本的文件：%s"},

    // --dry-run of the command line: what a job or a deletion would do, with nothing changed.
    {"DryRunNothingChanged", "Dry run: nothing was changed.", "Simulation : rien n'a été modifié.",
     "试运行：未做任何更改。"},
    {"DryRunStored", "Would store: %s tracks, %s playlists.",
     "Seraient sauvegardés : %s pistes, %s listes de lecture.",
     "将备份：%s 首曲目，%s 个播放列表。"},
    {"DryRunCopies", "Media files to copy: %s (%s).", "Fichiers multimédias à copier : %s (%s).",
     "将复制媒体文件：%s 个（%s）。"},
    {"DryRunSkipped", "Would skip: %s.", "Seraient sautés : %s.", "将跳过：%s 项。"},
    {"DryRunNoSpace", "Not enough disk space: the backup needs %s and the drive has %s free.",
     "Espace disque insuffisant : le backup demande %s et le disque a %s de libre.",
     "磁盘空间不足：备份需要 %s，磁盘可用 %s。"},
    {"DryRunUpdate",
     "The backup in \"%s\" would be made anew; its old files go once the new backup is complete.",
     "Le backup dans \"%s\" serait refait ; ses anciens fichiers partent une fois le nouveau "
     "backup complet.",
     "“%s”中的备份将重新制作；新备份完成后旧文件将被删除。"},
    {"DryRunRestoreNoLoss", "Nothing that the library holds now would be lost.",
     "Rien de ce que la bibliothèque contient maintenant ne serait perdu.",
     "资料库中现有的内容都不会丢失。"},
    {"DryRunDeleteRow", "The catalog row of \"%s\" would be removed.",
     "La ligne du catalogue de \"%s\" serait supprimée.", "将删除目录中“%s”的记录。"},
    {"DryRunDeleteShared", "Another backup of the catalog uses \"%s\": its files would stay.",
     "Un autre backup du catalogue utilise \"%s\" : ses fichiers resteraient.",
     "目录中另有备份使用“%s”：其文件将保留。"},
    {"DryRunDeleteFiles", "Would remove %s files (%s) from \"%s\".",
     "Seraient supprimés : %s fichiers (%s) de \"%s\".", "将删除 %s 个文件（%s），位于“%s”。"},
    {"DryRunDeleteFolder", "The folder would be removed with them.",
     "Le dossier serait supprimé avec eux.", "该文件夹也将一并删除。"},
    {"DryRunDeleteInUse", "Would keep %s media files that the music library still uses.",
     "Seraient gardés : %s fichiers multimédias que la bibliothèque musicale utilise encore.",
     "将保留 %s 个音乐资料库仍在使用的媒体文件。"},
    {"DryRunDeleteKept", "Would keep %s files that do not belong to the backup:",
     "Seraient gardés : %s fichiers qui n'appartiennent pas au backup :",
     "将保留 %s 个不属于该备份的文件："},

    // Incremental update: the copies of unchanged tracks re-used from the old backup.
    {"UpdateCopyCounts", "(%s re-used, %s copied)", "(%s réutilisés, %s copiés)",
     "（已重用 %s 个，已复制 %s 个）"},
    {"UpdateRemovingOld", "Removing what the old backup no longer needs ...",
     "Suppression de ce dont l'ancien backup n'a plus besoin ...",
     "正在删除旧备份中不再需要的内容 ..."},
    {"SummaryUpdateCopies",
     "Media files: %s re-used from the old backup, %s copied, %s removed with the old backup.",
     "Fichiers multimédias : %s réutilisés de l'ancien backup, %s copiés, %s supprimés avec "
     "l'ancien backup.",
     "媒体文件：从旧备份重用 %s 个，复制 %s 个，随旧备份删除 %s 个。"},
    {"DryRunReused", "Media files to re-use from the old backup: %s.",
     "Fichiers multimédias à réutiliser de l'ancien backup : %s.",
     "将从旧备份重用媒体文件：%s 个。"},
    {"UpdateLinksRefused",
     "The drive of \"%s\" cannot give a file a second name (%s): the media files of unchanged "
     "tracks were copied again instead of being re-used.",
     "Le disque de \"%s\" ne peut pas donner un second nom à un fichier (%s) : les fichiers "
     "multimédias des pistes inchangées ont été copiés de nouveau au lieu d'être réutilisés.",
     "“%s”所在的磁盘无法为文件创建第二个名称（%s）：未更改曲目的媒体文件已重新复制，而未被重用。"},
});

}  // namespace

// The std::array converts implicitly to a span of const rows, so nothing is copied. The span stays
// valid for the whole program because kRows has static storage duration. It gives the rows in
// their written order, and its size is the array's deduced count. kRows sits in an unnamed
// namespace and so has internal linkage: this function is the only way to reach the table from
// outside this file.
std::span<const TTextRow> TextRows() { return kRows; }

}  // namespace lyra::detail
