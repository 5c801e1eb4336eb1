// The design data of the data-access area: the political-division tables and the direct connection.

#include "UGnLibre/data/gnlibredatos.h"

#include "platform/db/datapacket.h"
#include "platform/rtl/exception.h"

namespace {

// Sets up, at construction, the four lookup tables and the direct connection, without opening any
// of them. Each table gets its statement, declared fields and an active filter through two small
// helpers. The connection gets blank parameters and its two event handlers first, and the
// installation's settings are read last, so that they can replace those parameters.
db::FieldDef campo(const char *nombre, db::TFieldType tipo, int tamano = 0, const char *titulo = "")
{
    db::FieldDef def;
    def.name = QLatin1String(nombre);
    def.type = tipo;
    def.size = tamano;
    def.displayLabel = QString::fromUtf8(titulo);
    return def;
}

// The filter is switched on here, before any opening, so searches see only the rows it accepts. An
// empty campos declares no fields, as for QryLoca.
void tabla(SClientDataSet &dataset, const char *nombre, const char *sql, const char *filtro,
           std::initializer_list<db::FieldDef> campos)
{
    dataset.setName(QLatin1String(nombre));
    dataset.setCommandText(QLatin1String(sql));
    for (const db::FieldDef &def : campos)
        dataset.AddField(def);
    dataset.setFilter(QLatin1String(filtro));
    dataset.setFiltered(true);
}

} // namespace

TGnLibreDatos::TGnLibreDatos()
{
    using db::TFieldType;
    tabla(QryPais, "QryPais", "select * from gn_paise", "cod_pais > 0",
          {campo("cod_pais", TFieldType::ftSmallint, 0, "Pais"), campo("nom_pais", TFieldType::ftString, 40, "Nombre Pais"),
           campo("abr_pais", TFieldType::ftString, 8), campo("ind_pais", TFieldType::ftInteger),
           campo("cod_mone", TFieldType::ftSmallint), campo("act_usua", TFieldType::ftString, 8),
           campo("act_hora", TFieldType::ftDateTime), campo("act_esta", TFieldType::ftString, 1)});
    // Departments and municipalities share gn_divip: a row with cod_mpio 0 stands for a
    // department. The statement still lets through rows with cod_dpto 0, which the filter then
    // hides. The department's name is in nom_mpio, the column LocalQuerys reads.
    tabla(QryDpto, "QryDpto", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0", "cod_dpto > 0",
          {campo("cod_dpto", TFieldType::ftSmallint), campo("nom_mpio", TFieldType::ftString, 30, "Nombre Departamento"),
           campo("cod_pais", TFieldType::ftSmallint)});
    // The condition cod_loca = 0 leaves out the localities, which repeat their municipality's
    // codes and would otherwise match the same three-part key.
    tabla(QryMpio, "QryMpio",
          "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0",
          "cod_mpio > 0",
          {campo("cod_pais", TFieldType::ftSmallint), campo("cod_dpto", TFieldType::ftSmallint),
           campo("cod_mpio", TFieldType::ftSmallint), campo("nom_mpio", TFieldType::ftString, 30)});
    tabla(QryLoca, "QryLoca", "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
          "cod_loca > 0", {});

    // The installation replaces the design-time values of the connection parameters.
    DBGnLibre.setName(QStringLiteral("DBGnLibre"));
    DBGnLibre.LoginPrompt = false;
    DBGnLibre.Params() = {QStringLiteral("SERVER="), QStringLiteral("DATABASE="), QStringLiteral("USER_NAME="),
                          QStringLiteral("PASSWORD="), QStringLiteral("DriverID=MSSQL")};
    // Both handlers keep a pointer to this object, which stays valid because the class cannot be
    // copied and owns the connection.
    DBGnLibre.AfterConnect = [this](sql::TADConnection &sender) { DBGnLibreAfterConnect(sender); };
    // Until a database is named, by the installation or by the caller, a connect says what to fill.
    DBGnLibre.BeforeConnect = [this](sql::TADConnection &sender) {
        // Both conditions are tested at each connect, not now. A caller that fills in DATABASE
        // itself gets through even though the problem text is still set; a name made only of
        // blanks counts as empty.
        if (!FStProblemaDBGnLibre.isEmpty() && sender.Param(QStringLiteral("DATABASE")).trimmed().isEmpty())
            throw rtl::EDatabaseError(FStProblemaDBGnLibre);
    };
    ConfigurarDBGnLibre();
}

TGnLibreDatos::~TGnLibreDatos() = default;
