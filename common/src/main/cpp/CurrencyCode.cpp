#include <quorvel/driver/common/CurrencyCode.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/Math.hpp>
#include <quorvel/driver/common/String.hpp>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace quorvel {
namespace driver {
namespace common {
namespace currency_code {

namespace {

// ISO 4217 list one: current currencies and funds by entity, in the list's order;
// entities without a universal currency and entries without a minor unit are left out.
const currency_code_mapping g_currency_code_mappings[] = {
    {"AFN", 971, 2}, // Afghanistan
    {"EUR", 978, 2}, // Aland Islands
    {"ALL", 8, 2}, // Albania
    {"DZD", 12, 2}, // Algeria
    {"USD", 840, 2}, // American Samoa
    {"EUR", 978, 2}, // Andorra
    {"AOA", 973, 2}, // Angola
    {"XCD", 951, 2}, // Anguilla
    {"XCD", 951, 2}, // Antigua And Barbuda
    {"ARS", 32, 2}, // Argentina
    {"AMD", 51, 2}, // Armenia
    {"AWG", 533, 2}, // Aruba
    {"AUD", 36, 2}, // Australia
    {"EUR", 978, 2}, // Austria
    {"AZN", 944, 2}, // Azerbaijan
    {"BSD", 44, 2}, // Bahamas
    {"BHD", 48, 3}, // Bahrain
    {"BDT", 50, 2}, // Bangladesh
    {"BBD", 52, 2}, // Barbados
    {"BYN", 933, 2}, // Belarus
    {"EUR", 978, 2}, // Belgium
    {"BZD", 84, 2}, // Belize
    {"XOF", 952, 0}, // Benin
    {"BMD", 60, 2}, // Bermuda
    {"INR", 356, 2}, // Bhutan
    {"BTN", 64, 2}, // Bhutan
    {"BOB", 68, 2}, // Bolivia
    {"BOV", 984, 2}, // Bolivia
    {"USD", 840, 2}, // Bonaire Sint Eustatius And Saba
    {"BAM", 977, 2}, // Bosnia And Herzegovina
    {"BWP", 72, 2}, // Botswana
    {"NOK", 578, 2}, // Bouvet Island
    {"BRL", 986, 2}, // Brazil
    {"USD", 840, 2}, // British Indian Ocean Territory
    {"BND", 96, 2}, // Brunei Darussalam
    {"BGN", 975, 2}, // Bulgaria
    {"XOF", 952, 0}, // Burkina Faso
    {"BIF", 108, 0}, // Burundi
    {"CVE", 132, 2}, // Cabo Verde
    {"KHR", 116, 2}, // Cambodia
    {"XAF", 950, 0}, // Cameroon
    {"CAD", 124, 2}, // Canada
    {"KYD", 136, 2}, // Cayman Islands
    {"XAF", 950, 0}, // Central African Republic
    {"XAF", 950, 0}, // Chad
    {"CLP", 152, 0}, // Chile
    {"CLF", 990, 4}, // Chile
    {"CNY", 156, 2}, // China
    {"AUD", 36, 2}, // Christmas Island
    {"AUD", 36, 2}, // Cocos Keeling Islands
    {"COP", 170, 2}, // Colombia
    {"COU", 970, 2}, // Colombia
    {"KMF", 174, 0}, // Comoros
    {"CDF", 976, 2}, // Congo Democratic Republic
    {"XAF", 950, 0}, // Congo
    {"NZD", 554, 2}, // Cook Islands
    {"CRC", 188, 2}, // Costa Rica
    {"XOF", 952, 0}, // Cote D Ivoire
    {"EUR", 978, 2}, // Croatia
    {"CUP", 192, 2}, // Cuba
    {"CUC", 931, 2}, // Cuba
    {"ANG", 532, 2}, // Curacao
    {"EUR", 978, 2}, // Cyprus
    {"CZK", 203, 2}, // Czechia
    {"DKK", 208, 2}, // Denmark
    {"DJF", 262, 0}, // Djibouti
    {"XCD", 951, 2}, // Dominica
    {"DOP", 214, 2}, // Dominican Republic
    {"USD", 840, 2}, // Ecuador
    {"EGP", 818, 2}, // Egypt
    {"SVC", 222, 2}, // El Salvador
    {"USD", 840, 2}, // El Salvador
    {"XAF", 950, 0}, // Equatorial Guinea
    {"ERN", 232, 2}, // Eritrea
    {"EUR", 978, 2}, // Estonia
    {"SZL", 748, 2}, // Eswatini
    {"ETB", 230, 2}, // Ethiopia
    {"EUR", 978, 2}, // European Union
    {"FKP", 238, 2}, // Falkland Islands
    {"DKK", 208, 2}, // Faroe Islands
    {"FJD", 242, 2}, // Fiji
    {"EUR", 978, 2}, // Finland
    {"EUR", 978, 2}, // France
    {"EUR", 978, 2}, // French Guiana
    {"XPF", 953, 0}, // French Polynesia
    {"EUR", 978, 2}, // French Southern Territories
    {"XAF", 950, 0}, // Gabon
    {"GMD", 270, 2}, // Gambia
    {"GEL", 981, 2}, // Georgia
    {"EUR", 978, 2}, // Germany
    {"GHS", 936, 2}, // Ghana
    {"GIP", 292, 2}, // Gibraltar
    {"EUR", 978, 2}, // Greece
    {"DKK", 208, 2}, // Greenland
    {"XCD", 951, 2}, // Grenada
    {"EUR", 978, 2}, // Guadeloupe
    {"USD", 840, 2}, // Guam
    {"GTQ", 320, 2}, // Guatemala
    {"GBP", 826, 2}, // Guernsey
    {"GNF", 324, 0}, // Guinea
    {"XOF", 952, 0}, // Guinea Bissau
    {"GYD", 328, 2}, // Guyana
    {"HTG", 332, 2}, // Haiti
    {"USD", 840, 2}, // Haiti
    {"AUD", 36, 2}, // Heard Island And Mcdonald Islands
    {"EUR", 978, 2}, // Holy See
    {"HNL", 340, 2}, // Honduras
    {"HKD", 344, 2}, // Hong Kong
    {"HUF", 348, 2}, // Hungary
    {"ISK", 352, 0}, // Iceland
    {"INR", 356, 2}, // India
    {"IDR", 360, 2}, // Indonesia
    {"IRR", 364, 2}, // Iran
    {"IQD", 368, 3}, // Iraq
    {"EUR", 978, 2}, // Ireland
    {"GBP", 826, 2}, // Isle Of Man
    {"ILS", 376, 2}, // Israel
    {"EUR", 978, 2}, // Italy
    {"JMD", 388, 2}, // Jamaica
    {"JPY", 392, 0}, // Japan
    {"GBP", 826, 2}, // Jersey
    {"JOD", 400, 3}, // Jordan
    {"KZT", 398, 2}, // Kazakhstan
    {"KES", 404, 2}, // Kenya
    {"AUD", 36, 2}, // Kiribati
    {"KPW", 408, 2}, // Korea Democratic Peoples Republic
    {"KRW", 410, 0}, // Korea Republic
    {"KWD", 414, 3}, // Kuwait
    {"KGS", 417, 2}, // Kyrgyzstan
    {"LAK", 418, 2}, // Lao Peoples Democratic Republic
    {"EUR", 978, 2}, // Latvia
    {"LBP", 422, 2}, // Lebanon
    {"LSL", 426, 2}, // Lesotho
    {"ZAR", 710, 2}, // Lesotho
    {"LRD", 430, 2}, // Liberia
    {"LYD", 434, 3}, // Libya
    {"CHF", 756, 2}, // Liechtenstein
    {"EUR", 978, 2}, // Lithuania
    {"EUR", 978, 2}, // Luxembourg
    {"MOP", 446, 2}, // Macao
    {"MGA", 969, 2}, // Madagascar
    {"MWK", 454, 2}, // Malawi
    {"MYR", 458, 2}, // Malaysia
    {"MVR", 462, 2}, // Maldives
    {"XOF", 952, 0}, // Mali
    {"EUR", 978, 2}, // Malta
    {"USD", 840, 2}, // Marshall Islands
    {"EUR", 978, 2}, // Martinique
    {"MRU", 929, 2}, // Mauritania
    {"MUR", 480, 2}, // Mauritius
    {"EUR", 978, 2}, // Mayotte
    {"MXN", 484, 2}, // Mexico
    {"MXV", 979, 2}, // Mexico
    {"USD", 840, 2}, // Micronesia
    {"MDL", 498, 2}, // Moldova
    {"EUR", 978, 2}, // Monaco
    {"MNT", 496, 2}, // Mongolia
    {"EUR", 978, 2}, // Montenegro
    {"XCD", 951, 2}, // Montserrat
    {"MAD", 504, 2}, // Morocco
    {"MZN", 943, 2}, // Mozambique
    {"MMK", 104, 2}, // Myanmar
    {"NAD", 516, 2}, // Namibia
    {"ZAR", 710, 2}, // Namibia
    {"AUD", 36, 2}, // Nauru
    {"NPR", 524, 2}, // Nepal
    {"EUR", 978, 2}, // Netherlands
    {"XPF", 953, 0}, // New Caledonia
    {"NZD", 554, 2}, // New Zealand
    {"NIO", 558, 2}, // Nicaragua
    {"XOF", 952, 0}, // Niger
    {"NGN", 566, 2}, // Nigeria
    {"NZD", 554, 2}, // Niue
    {"AUD", 36, 2}, // Norfolk Island
    {"MKD", 807, 2}, // North Macedonia
    {"USD", 840, 2}, // Northern Mariana Islands
    {"NOK", 578, 2}, // Norway
    {"OMR", 512, 3}, // Oman
    {"PKR", 586, 2}, // Pakistan
    {"USD", 840, 2}, // Palau
    {"PAB", 590, 2}, // Panama
    {"USD", 840, 2}, // Panama
    {"PGK", 598, 2}, // Papua New Guinea
    {"PYG", 600, 0}, // Paraguay
    {"PEN", 604, 2}, // Peru
    {"PHP", 608, 2}, // Philippines
    {"NZD", 554, 2}, // Pitcairn
    {"PLN", 985, 2}, // Poland
    {"EUR", 978, 2}, // Portugal
    {"USD", 840, 2}, // Puerto Rico
    {"QAR", 634, 2}, // Qatar
    {"EUR", 978, 2}, // Reunion
    {"RON", 946, 2}, // Romania
    {"RUB", 643, 2}, // Russian Federation
    {"RWF", 646, 0}, // Rwanda
    {"EUR", 978, 2}, // Saint Barthelemy
    {"SHP", 654, 2}, // Saint Helena Ascension And Tristan Da Cunha
    {"XCD", 951, 2}, // Saint Kitts And Nevis
    {"XCD", 951, 2}, // Saint Lucia
    {"EUR", 978, 2}, // Saint Martin French Part
    {"EUR", 978, 2}, // Saint Pierre And Miquelon
    {"XCD", 951, 2}, // Saint Vincent And The Grenadines
    {"WST", 882, 2}, // Samoa
    {"EUR", 978, 2}, // San Marino
    {"STN", 930, 2}, // Sao Tome And Principe
    {"SAR", 682, 2}, // Saudi Arabia
    {"XOF", 952, 0}, // Senegal
    {"RSD", 941, 2}, // Serbia
    {"SCR", 690, 2}, // Seychelles
    {"SLE", 925, 2}, // Sierra Leone
    {"SLL", 694, 2}, // Sierra Leone
    {"SGD", 702, 2}, // Singapore
    {"ANG", 532, 2}, // Sint Maarten Dutch Part
    {"EUR", 978, 2}, // Slovakia
    {"EUR", 978, 2}, // Slovenia
    {"SBD", 90, 2}, // Solomon Islands
    {"SOS", 706, 2}, // Somalia
    {"ZAR", 710, 2}, // South Africa
    {"SSP", 728, 2}, // South Sudan
    {"EUR", 978, 2}, // Spain
    {"LKR", 144, 2}, // Sri Lanka
    {"SDG", 938, 2}, // Sudan
    {"SRD", 968, 2}, // Suriname
    {"NOK", 578, 2}, // Svalbard And Jan Mayen
    {"SEK", 752, 2}, // Sweden
    {"CHE", 947, 2}, // Switzerland
    {"CHF", 756, 2}, // Switzerland
    {"CHW", 948, 2}, // Switzerland
    {"SYP", 760, 2}, // Syrian Arab Republic
    {"TWD", 901, 2}, // Taiwan
    {"TJS", 972, 2}, // Tajikistan
    {"TZS", 834, 2}, // Tanzania
    {"THB", 764, 2}, // Thailand
    {"USD", 840, 2}, // Timor Leste
    {"XOF", 952, 0}, // Togo
    {"NZD", 554, 2}, // Tokelau
    {"TOP", 776, 2}, // Tonga
    {"TTD", 780, 2}, // Trinidad And Tobago
    {"TND", 788, 3}, // Tunisia
    {"TRY", 949, 2}, // Turkiye
    {"TMT", 934, 2}, // Turkmenistan
    {"USD", 840, 2}, // Turks And Caicos Islands
    {"AUD", 36, 2}, // Tuvalu
    {"UGX", 800, 0}, // Uganda
    {"UAH", 980, 2}, // Ukraine
    {"AED", 784, 2}, // United Arab Emirates
    {"GBP", 826, 2}, // United Kingdom
    {"USD", 840, 2}, // United States Minor Outlying Islands
    {"USD", 840, 2}, // United States Of America
    {"USN", 997, 2}, // United States Of America
    {"UYI", 940, 0}, // Uruguay
    {"UYU", 858, 2}, // Uruguay
    {"UYW", 927, 4}, // Uruguay
    {"UZS", 860, 2}, // Uzbekistan
    {"VUV", 548, 0}, // Vanuatu
    {"VED", 926, 2}, // Venezuela
    {"VES", 928, 2}, // Venezuela
    {"VND", 704, 0}, // Viet Nam
    {"USD", 840, 2}, // Virgin Islands British
    {"USD", 840, 2}, // Virgin Islands Us
    {"XPF", 953, 0}, // Wallis And Futuna
    {"MAD", 504, 2}, // Western Sahara
    {"YER", 886, 2}, // Yemen
    {"ZMW", 967, 2}, // Zambia
    {"ZWL", 932, 2}, // Zimbabwe
};

bool all_digits(boost::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

amount_t currency_code_mapping::peanutsPerUnitCount() const {
    int count = 1;
    for (int i = 0; i < decimals; ++i) {
        count = int_multiplication<int>(count, 10);
    }
    return amount_t(count);
}

std::string currency_code_mapping::format(amount_t amount) const {
    const std::int64_t perUnit = peanutsPerUnitCount().value();
    std::ostringstream out;
    out << amount.value() / perUnit;
    if (decimals > 0) {
        out << '.' << std::setw(decimals) << std::setfill('0') << amount.value() % perUnit;
    }
    return out.str();
}

amount_t currency_code_mapping::parse(boost::string_view text) const {
    if (text.empty()) {
        return amount_t(0);
    }
    const std::size_t point = text.find('.');
    const boost::string_view unitsText = point == boost::string_view::npos ? text : text.substr(0, point);
    const boost::string_view fractionText =
        point == boost::string_view::npos ? boost::string_view() : text.substr(point + 1);

    amount_t units(0);
    if (!unitsText.empty()) {
        from_string(unitsText, units);
    }
    amount_t fraction(0);
    if (!fractionText.empty()) {
        // Only digits may follow the point: blanks and signs would otherwise be
        // accepted by the number conversion and shift the amount ("1. 5" read as 1.05).
        if (!all_digits(fractionText)) {
            QUORVEL_THROW(Exception(to_string("Failed to parse amount string: [", text, "]: Fractional part: [",
                                              fractionText, "] may contain digits only.")));
        }
        from_string(fractionText, fraction);
        const int digits = static_cast<int>(fractionText.size());
        if (digits > decimals) {
            QUORVEL_THROW(Exception(to_string("Failed to parse amount string: [", text, "]: Fractional part: [",
                                              fractionText,
                                              "] is bigger than possible fractional digits of currency: [", *this,
                                              "].")));
        }
        int scale = 1;
        for (int i = digits; i < decimals; ++i) {
            scale = int_multiplication<int>(scale, 10);
        }
        fraction = fraction * amount_t(scale);
    }
    return units * peanutsPerUnitCount() + fraction;
}

const currency_code_mapping& get_by_numeric_code(int code) {
    for (const currency_code_mapping& mapping : g_currency_code_mappings) {
        if (mapping.numeric_code == code) {
            return mapping;
        }
    }
    QUORVEL_THROW(Exception(
        to_string("Failed to get currency code mapping for given numeric code: [", code, "]: No such mapping.")));
}

const currency_code_mapping& get_by_alphabetic_code(const char* code) {
    if (code == nullptr) {
        QUORVEL_THROW(Exception("Failed to convert given alphabetic code: [ nullptr ] to numeric code: Value is nullptr."));
    }
    for (const currency_code_mapping& mapping : g_currency_code_mappings) {
        if (std::strcmp(mapping.alphabetic_code, code) == 0) {
            return mapping;
        }
    }
    QUORVEL_THROW(Exception(to_string("Failed to find currency code mapping for given alphabetic code: [", code,
                                      "]: No such mapping.")));
}

std::ostream& operator<<(std::ostream& out, const currency_code_mapping& mapping) {
    return out << mapping.alphabetic_code << '(' << mapping.numeric_code << ")D" << mapping.decimals;
}

}  // namespace currency_code
}  // namespace common
}  // namespace driver
}  // namespace quorvel
