// The causes of failed package installs and clones that the operator can act on, each with the
// texts apt, dpkg, sudo and git print for it.
#include "install/diagnose.h"

const failureClass aptLockClass = {
    {{"dpkg/lock"}, {"dpkg frontend lock"}},
    "Başka bir paket kurulumu (muhtemelen otomatik güncellemeler) devam ediyor. Birkaç dakika "
    "bekleyip tekrar deneyin.",
};

const std::vector<failureClass> aptClasses = {
    {{{"a password is required"}, {"a terminal is required"}},
     "sudo parola istiyor: programı root olarak ya da parolasız sudo yetkisiyle çalıştırın."},
    {{{"dpkg was interrupted"}},
     "Yarıda kalmış bir paket kurulumu var: önce 'dpkg --configure -a' çalıştırın."},
    {{{"held broken packages"}, {"Conflicts:"}},
     "Paket çakışması: apt'nin çıktısında adı geçen paketi kaldırıp tekrar deneyin."},
    // "Could not resolve" is a name that does not exist, "Temporary failure" no DNS at all;
    // "Cannot initiate the connection" comes before the system's reason, such as no route.
    {{{"Temporary failure resolving"},
      {"Could not resolve '"},
      {"Could not connect"},
      {"Cannot initiate the connection"},
      {"Network is unreachable"}},
     "Paket sunucusuna ulaşılamadı: sunucunun ağ ve DNS ayarlarını denetleyin."},
    // dpkg's write error, and apt's own check before it downloads.
    {{{"No space left on device"}, {"You don't have enough free space"}},
     "Diskte yer kalmadı: yer açıp tekrar deneyin."},
};

const std::vector<failureClass> gitClasses = {
    {{{"Could not resolve host"}, {"Failed to connect"}, {"unable to access"}},
     "Depo sunucusuna ulaşılamadı: ağ ve DNS ayarlarını denetleyin."},
    // The last one is what git says when an ssh or local remote is missing or refused.
    {{{"not found"},
      {"Authentication failed"},
      {"could not read Username"},
      {"Could not read from remote repository"}},
     "Depo bulunamadı ya da erişim izni yok: %s"},
};

const std::vector<outputMark> staleListMarks = {
    {"Unable to locate package"},
    {"has no installation candidate"},
    {"Failed to fetch", " 404 "},
};

namespace {

bool markIn(const outputMark& mark, std::string_view output) {
  if (mark.alsoOnLine.empty()) return output.find(mark.text) != std::string_view::npos;
  for (std::size_t at = output.find(mark.text); at != std::string_view::npos;
       at = output.find(mark.text, at + 1)) {
    const std::size_t begin = output.rfind('\n', at);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    const std::size_t to = output.find('\n', at);
    if (output.substr(from, to == std::string_view::npos ? to : to - from).find(mark.alsoOnLine) !=
        std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool hasMark(const std::vector<outputMark>& marks, std::string_view output) {
  for (const auto& mark : marks) {
    if (markIn(mark, output)) return true;
  }
  return false;
}

std::optional<std::string> firstWarning(const std::vector<failureClass>& classes,
                                        std::string_view output, std::string_view subject) {
  for (const auto& c : classes) {
    if (!hasMark(c.marks, output)) continue;
    std::string warning(c.warning);
    if (const auto at = warning.find("%s"); at != std::string::npos) {
      warning.replace(at, 2, subject);
    }
    return warning;
  }
  return std::nullopt;
}
