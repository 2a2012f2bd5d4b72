Imports System.Linq

Public Class ReportBuilder

    Private ReadOnly _orders As List(Of Order)

    Public Sub New(orders As IEnumerable(Of Order))
        _orders = orders.ToList()
    End Sub

    Public Function TopCustomers(count As Integer) As IEnumerable(Of String)
        Dim query = From o In _orders
                    Where o.Total > 100
                    Group o By o.Customer Into g = Group, Sum(o.Total)
                    Order By Sum Descending
                    Take count
                    Select Customer
        Return query
    End Function

    Public Function Lines() As List(Of String)
        Dim result = (From o In _orders
                      Join c In Customers() On o.Customer Equals c.Name
                      Let label = c.Name & " (" & c.City & ")"
                      Order By o.Date Ascending, label
                      Select label, o.Total).ToList()
        Return result.Select(Function(r) r.label & ": " & r.Total.ToString("N2")).ToList()
    End Function

    Public Function Controls(parent As Control) As IEnumerable(Of TextBox)
        Return parent.Controls.OfType(Of TextBox)().Where(Function(t) t.Visible)
    End Function

    Public Function AllControls(parent As Control) As List(Of Control)
        Return parent.Controls.Cast(Of Control).ToList()
    End Function

    Public Function Total() As Decimal
        Return Aggregate o In _orders Into Sum(o.Total)
    End Function

    Private Function Customers() As IEnumerable(Of Customer)
        Return _orders.Select(Function(o) New Customer With {.Name = o.Customer, .City = "?"}).Distinct()
    End Function

End Class
