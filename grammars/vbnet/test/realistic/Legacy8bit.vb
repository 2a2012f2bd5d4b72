Imports System.IO

Public Module Einheiten
    ' Umrechnung der Längen in Meter
    Public Function Größe(ByVal wert As Double) As Double
        Dim länge As Double = wert * 1000
        Dim übrig = länge Mod 10
        Return länge - übrig
    End Function

    Public Sub Ausgabe(ByVal text As String)
        Console.WriteLine("Ergebnis: " & text & " °C")
    End Sub
End Module
